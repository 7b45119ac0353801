// The bridge to the encoder library: one load, one call and one release per
// volume, with the encoder's text and failures counted into the buffer.
#ifndef TOLVEX_ENCODER_BRIDGE_H
#define TOLVEX_ENCODER_BRIDGE_H

#include <cstddef>
#include <cstdint>

#include "api/output_buffer.h"
#include "platform/platform.h"

namespace tolvex {

inline constexpr std::size_t command_words = 0x400;  // 1023 words and the end mark
inline constexpr std::size_t argument_size = 0x2000;

// How the encoder library is reached.  The platform's loader serves the
// product; tests put in their own to bring about every failure.
struct EncoderLoader {
  platform::LibraryHandle (*load)();
  platform::EntryAddress (*entry)(platform::LibraryHandle, const char *);
  void (*release)(platform::LibraryHandle);
};
// Null puts the platform's loader back.  The loader is shared by every call
// in the process; tests set it while no call runs.
void set_encoder_loader(const EncoderLoader *loader);

// Joins the null-terminated list `words` into `area` with single spaces.
char *join_words(char *area, char *const *words);

// Delivers one volume's `command` (cut into words in place) to the encoder
// with the free part of `output`, and returns its result, or -2 when the
// library or its entry is missing.
std::int32_t qexec(OutputBuffer &output, std::uint32_t owner, char *command);

}  // namespace tolvex

#endif
