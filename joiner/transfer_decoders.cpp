/*
 * Decodes base64, quoted-printable and HTML one character at a time, appending to `out` and
 * keeping in the decoder whatever a piece of text leaves unfinished. The two transfer encodings
 * learn of line ends through their own line_end calls, which the caller makes between lines; HTML
 * takes line ends as ordinary characters. Base64 and HTML also need their finish call after the
 * last piece, or what is still held is lost.
 */
#include "transfer_decoders.h"

#include "mail_text.h"

namespace tolvex::joiner {
namespace {

// A run of blanks this long is no line's trailing padding: it goes out
// without waiting for the line's end.
constexpr std::size_t longest_padding = 4096;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of the characters held: 2 characters give 1 byte, 3 give 2.
void emit_quantum(Base64Decoder &d, std::string &out) {
  // One character carries 6 bits, too few for a byte: the loop below puts out nothing and the loss
  // is counted.
  if (d.held == 1) ++d.damaged;
  // Moves the characters held to the top of a 24-bit quantum. For "TWE" the values 19, 22 and 4
  // are shifted up by 6 bits, and the loop takes the top two bytes, 'M' and 'a'.
  const std::uint32_t bits = d.bits << (6 * (4 - d.held));
  for (int i = 0; i + 1 < d.held; ++i) out.push_back(static_cast<char>((bits >> (16 - 8 * i)) & 0xFF));
  d.bits = 0;
  d.held = 0;
}

}  // namespace

// A piece must not run on into the next line: after a bad character the rest of the piece is
// dropped, line feed or not, until base64_line_end is called.
void base64_decode(Base64Decoder &d, std::string_view text, std::string &out) {
  for (char c : text) {
    if (d.skip_line) return;
    const int value = base64_value(c);
    if (value >= 0) {
      d.bits = d.bits << 6 | static_cast<std::uint32_t>(value);
      if (++d.held == 4) emit_quantum(d, out);
    } else if (c == '=') {
      if (d.held != 0) emit_quantum(d, out);  // padding ends the quantum; a stray one is harmless
    } else if (!is_blank(c) && c != '\r' && c != '\n' && c != '\f' && c != '\v') {
      // Quanta completed earlier on the line have gone out already and stay; just the one in
      // progress is lost.
      ++d.damaged;
      d.bits = 0;
      d.held = 0;
      d.skip_line = true;
    }
  }
}

// The characters held stay, so a quantum may be split between two lines.
void base64_line_end(Base64Decoder &d) { d.skip_line = false; }

// The count of damage is kept, and a single character left over adds to it here.
void base64_finish(Base64Decoder &d, std::string &out) {
  if (d.held != 0) emit_quantum(d, out);
  d.skip_line = false;
}

void quoted_printable_decode(QuotedPrintableDecoder &d, std::string_view text, std::string &out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (d.state == QuotedState::after_digit) {
      // The digit was checked when it was stored, so `high` is valid. "=4" at the end of one piece
      // and "1" at the start of the next still give 'A'.
      const int high = hex_value(d.digit), low = hex_value(c);
      d.state = QuotedState::plain;
      if (low >= 0) {
        out.push_back(static_cast<char>(high << 4 | low));
        continue;
      }
      // No escape after all: the character at hand is read again below, so "=4=41" gives "=4A".
      out.push_back('=');
      out.push_back(d.digit);
    } else if (d.state == QuotedState::after_equals) {
      if (is_blank(c)) {  // blanks after a soft line break's '='
        d.blanks.push_back(c);
        continue;
      }
      d.state = QuotedState::plain;
      // A blank since the '=' rules out an escape: "= 41" comes out unchanged, its blank put out
      // further down.
      if (d.blanks.empty() && hex_value(c) >= 0) {
        d.digit = c;
        d.state = QuotedState::after_digit;
        continue;
      }
      out.push_back('=');
    }
    if (is_blank(c)) {
      d.blanks.push_back(c);
      // A run this long is no line's trailing padding.
      if (d.blanks.size() > longest_padding) out.append(d.blanks), d.blanks.clear();
      continue;
    }
    // The blanks turned out to lie inside the line. This holds before an '=' too, so "a =" at a
    // soft line break keeps its blank.
    out.append(d.blanks);
    d.blanks.clear();
    if (c == '=') d.state = QuotedState::after_equals;
    else out.push_back(c);
  }
}

// The last line needs this call as well, or a hex digit held after '=' never goes out.
void quoted_printable_line_end(QuotedPrintableDecoder &d, std::string &out) {
  d.blanks.clear();
  if (d.state == QuotedState::after_equals) {  // a soft line break
    d.state = QuotedState::plain;
    return;
  }
  if (d.state == QuotedState::after_digit) out.push_back('='), out.push_back(d.digit);
  d.state = QuotedState::plain;
  out.push_back('\n');
}

void append_utf8(std::uint32_t code, std::string &out) {
  // Zero, surrogates and values past the Unicode range have no place in the output and become
  // U+FFFD.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

namespace {

// Tags after which text goes on on a new line.
bool line_breaking_tag(std::string_view name) {
  static constexpr std::string_view tags[] = {"br", "p", "div", "tr", "li", "pre", "table", "blockquote",
                                              "h1", "h2", "h3", "h4", "h5", "h6", "hr", "body"};
  for (std::string_view tag : tags)
    if (same_letters(name, tag)) return true;
  return false;
}

// The character a reference ("amp", "#38", "#x26") stands for; false when
// it is none this reader knows.
bool html_reference(std::string_view name, std::string &out) {
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  // Names match in this exact case; "AMP" is not known and is left to the caller to keep.
  for (const auto &[reference, text] : named)
    if (name == reference) return out.append(text), true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::uint32_t code = 0;
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // Seven digits, even hex ones, fit 32 bits, so `code` cannot overflow; a value too large for
  // Unicode is replaced in append_utf8.
  if (digits.empty() || digits.size() > 7) return false;
  for (char c : digits) {
    const int value = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // Nothing has been appended when false is returned, so the caller can put out the reference as
    // it stood.
    if (value < 0) return false;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
  }
  append_utf8(code, out);
  return true;
}

// No reference this reader knows is longer.
constexpr std::size_t longest_reference = 10;

}  // namespace

void html_text_decode(HtmlTextDecoder &d, std::string_view html, std::string &out) {
  for (char c : html) {
    if (d.state == HtmlState::tag) {  // in a tag: only its name matters
      if (c == '>') {
        std::string_view name = d.held;
        // Closing tags break lines too: "<p>a</p>" gives a line end on both sides of the "a".
        if (!name.empty() && name.front() == '/') name.remove_prefix(1);
        if (line_breaking_tag(name)) out.push_back('\n');
        d.state = HtmlState::text;
      } else if (!d.name_done && (is_blank(c) || c == '\r' || c == '\n' || (c == '/' && !d.held.empty()) ||
                                  d.held.size() > 16)) {
        d.name_done = true;
      } else if (!d.name_done) {
        d.held.push_back(c);
      }
      continue;
    }
    if (d.state == HtmlState::reference) {  // in a reference
      if (c == ';') {
        d.state = HtmlState::text;
        if (!html_reference(std::string_view(d.held).substr(1), out)) out.append(d.held).push_back(';');
        continue;
      }
      const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
      // `held` counts the '&' as well, so up to ten characters are held after it.
      if (name_char && d.held.size() <= longest_reference) {
        d.held.push_back(c);
        continue;
      }
      // The character at hand goes on to be read as text, where it may open a tag or a new
      // reference: "&&amp;" gives "&&".
      out.append(d.held);  // no reference: kept as it stands
      d.state = HtmlState::text;
    }
    if (c == '<') {
      d.state = HtmlState::tag;
      d.held.clear();
      d.name_done = false;
    } else if (c == '&') {
      d.state = HtmlState::reference;
      d.held.assign(1, '&');
    } else {
      out.push_back(c);
    }
  }
}

// A tag cut short is dropped. The decoder is then as new, ready for another text.
void html_text_finish(HtmlTextDecoder &d, std::string &out) {
  if (d.state == HtmlState::reference) out.append(d.held);
  d = HtmlTextDecoder();
}

}  // namespace tolvex::joiner
