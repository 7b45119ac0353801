// Small routines on 8-bit, zero-terminated text: final path components,
// numbers in option values and in encoder commands.
#ifndef TOLVEX_NAME_TEXT_H
#define TOLVEX_NAME_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/platform.h"

namespace tolvex {

// How a path's final component is found.  cp932: '/', '\' and ':' separate,
// and the second byte of a double-byte character never does (Windows).
// posix: '/' alone separates (UTF-8 names need no lead-byte rule).
enum class NameRule { cp932, posix };
inline constexpr NameRule native_names = platform::dbcs_names ? NameRule::cp932 : NameRule::posix;

// True for a byte that final_component and base_name take as the first of
// a code page 932 double-byte character: 0x80-0x9F and 0xE0-0xFC
// (cp932::is_name_lead_byte, which says why 0x80 is among them).
bool is_lead_byte(unsigned char c);

// Where the final component of `path` begins: just after its last
// separator, or 0 when it has none.
std::size_t final_component(std::string_view path, NameRule rule = native_names);

// Copies the final component of `path` into `dest` (which has room for the
// whole path) and returns the position in `dest` of its last '.', or of its
// terminator when it has none.
char *base_name(char *dest, const char *path, NameRule rule = native_names);

// Decimal value of `text`, every byte counted by its low four bits, wrapping
// modulo 2^32: option values are taken as they come, digits or not.
std::uint32_t parse_number(const char *text);

// Unsigned decimal with a terminator; returns the digits written (1 to 10).
int format_number(char *dest, std::uint32_t value);

// Copies `text` with its terminator; returns the position of the copied
// terminator, where the next piece goes.
char *copy_end(char *dest, const char *text);

}  // namespace tolvex

#endif
