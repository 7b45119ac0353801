// A loader for the splitter's encoder bridge that loads no library: the
// entry `Entry` (the real Nusk, or a test's recording stand-in) is handed
// over as the encoder's Nusk, so it runs in the test's own process; with a
// `DigestEntry` that is handed over as its digest entry, else the encoder
// has none.
#ifndef TOLVEX_TESTS_IN_PROCESS_ENCODER_H
#define TOLVEX_TESTS_IN_PROCESS_ENCODER_H

#include "splitter/encoder_bridge.h"
#include "nusk32.h"

#include <string_view>

namespace test_support {

// What the loader gives as the library's handle; never looked into.
inline int in_process_library;

using EncoderEntry = std::int32_t(NUSK_CALL *)(std::uint32_t, const char *, char *, std::int32_t);

template <EncoderEntry Entry, EncoderEntry DigestEntry = nullptr>
inline constexpr tolvex::splitter::EncoderLoader in_process_encoder{
    [](const char *) -> tolvex::platform::LibraryHandle { return &in_process_library; },
    [](tolvex::platform::LibraryHandle, const char *name) {
      const bool digest = std::string_view(name) == tolvex::splitter::digest_entry;
      return reinterpret_cast<tolvex::platform::EntryAddress>(digest ? DigestEntry : Entry);
    },
    [](tolvex::platform::LibraryHandle) {}};

}  // namespace test_support

#endif
