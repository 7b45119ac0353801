// Showing a name that came from outside (a volume's stored name, a file
// name given on the command line) in a message without letting its bytes
// act on the terminal.
#ifndef TOLVEX_DISPLAY_NAME_H
#define TOLVEX_DISPLAY_NAME_H

#include <cstddef>
#include <string>
#include <string_view>

#include "base/name_text.h"

namespace tolvex {

// The name with every byte that a terminal could act on or that is no part
// of a valid character written as \xHH (upper-case hex), and a backslash as
// \\, so that the text shows unambiguously which bytes the name holds.
// Escaped are the C0 controls 0x00-0x1F, DEL 0x7F, and bytes outside a
// valid character of the rule's encoding: UTF-8 (posix; overlong forms,
// surrogates and code points above U+10FFFF are invalid, and the C1
// controls U+0080-U+009F, the format controls such as the direction
// overrides U+202A-U+202E and isolates U+2066-U+2069, and the line and
// paragraph separators are escaped byte by byte as well) or code page 932
// (cp932: single bytes 0x20-0x7E and 0xA1-0xDF, or a lead byte 0x81-0x9F or
// 0xE0-0xFC followed by a trail byte 0x40-0x7E or 0x80-0xFC).  Valid
// multibyte characters stay as they are.
std::string display_name(std::string_view name, NameRule rule = native_names);

// Bytes of the character that begins with `first` in a text display_name
// gave (where every byte that begins no character is escaped already), so
// that such a text can be cut between characters: under cp932 2 for a lead
// byte of the code page (0x81-0x9F, 0xE0-0xFC), else 1; under UTF-8 what
// the first byte says (2 for 0xC0-0xDF, 3 for 0xE0-0xEF, 4 above, else 1).
std::size_t shown_character_bytes(unsigned char first, NameRule rule = native_names);

// True when display_name changes nothing but backslashes: no byte of the
// name is a control, DEL or outside a valid character.  Only such a name
// may be used as a file name without asking.
bool shows_as_is(std::string_view name, NameRule rule = native_names);

}  // namespace tolvex

#endif
