// The bytes of code page 932 (Windows' Japanese text) in one place: which
// byte begins a double-byte character, which may follow it, and the one
// byte where the library's name routines take more than the code page.
#ifndef TOLVEX_CP932_H
#define TOLVEX_CP932_H

namespace tolvex::cp932 {

constexpr bool in_range(unsigned char c, unsigned low, unsigned high) { return c >= low && c <= high; }

// The first byte of a double-byte character of the code page: 0x81-0x9F
// and 0xE0-0xFC.  0x80 and 0xFD-0xFF begin no character (the system
// converts none of them), so text shown to a person takes them as bytes of
// their own.
constexpr bool is_lead_byte(unsigned char c) { return in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xFC); }

// The second byte of a double-byte character: 0x40-0x7E and 0x80-0xFC.
constexpr bool is_trail_byte(unsigned char c) { return in_range(c, 0x40, 0x7E) || in_range(c, 0x80, 0xFC); }

// A single-byte character beyond ASCII: the half-width katakana 0xA1-0xDF.
constexpr bool is_katakana_byte(unsigned char c) { return in_range(c, 0xA1, 0xDF); }

// The bytes the library's name routines take as the first of two when they
// look for a path's separators: the lead bytes and 0x80 as well.  The
// library has always split names so, and a volume's name must come out of
// a path the same on every call and every version; 0x80 begins no
// character, so no real name is split otherwise than by the code page.
constexpr bool is_name_lead_byte(unsigned char c) { return c == 0x80 || is_lead_byte(c); }

}  // namespace tolvex::cp932

#endif
