// The bridge to the encoder library: one load, one call and one release per
// volume, with the encoder's text and failures counted into the buffer.
#ifndef TOLVEX_ENCODER_BRIDGE_H
#define TOLVEX_ENCODER_BRIDGE_H

#include <cstddef>
#include <cstdint>

#include "splitter/output_buffer.h"
#include "base/platform.h"
#include "base/sha256.h"

namespace tolvex::splitter {

inline constexpr std::size_t command_words = 0x400;  // 1023 words and the end mark
inline constexpr std::size_t argument_size = 0x2000;

// How the encoder library is reached.  The platform's loader serves the
// product; tests put in their own to bring about every failure.
struct EncoderLoader {
  platform::LibraryHandle (*load)(const char *program_directory);
  platform::EntryAddress (*entry)(platform::LibraryHandle, const char *);
  void (*release)(platform::LibraryHandle);
};
// Null puts the platform's loader back.  The loader is shared by every call
// in the process; tests set it while no call runs.
void set_encoder_loader(const EncoderLoader *loader);

// The encoder's entry, and the one that says the encoder takes the file's
// SHA-256 in front of the command (nusk32.h).
inline constexpr const char *encoder_entry = "Nusk";
inline constexpr const char *digest_entry = "NuskSha256";

// Delivers one volume's `command` to the encoder: the program word is taken
// off (and ended in place), the rest goes byte for byte as the argument
// text, within 1023 words and the argument area, with the free part of
// `output`.  Given a `digest`, an encoder library that exports the digest
// entry gets it in front (base/encoder_command.h) through that entry; any
// other gets the command alone through Nusk.  The encoder is looked for
// from `program_directory` when one is given (see
// platform::load_encoder_library).  Returns the encoder's result, or -2
// when the library or its entry is missing; with -1, errno is the
// encoder's own.
std::int32_t qexec(OutputBuffer &output, std::uint32_t owner, char *command, const char *program_directory = nullptr,
                   const Sha256Digest *digest = nullptr);

}  // namespace tolvex::splitter

#endif
