// The transfer encodings of mail, decoded as a stream: base64,
// quoted-printable, and HTML read as text.  Each decoder is fed the text
// in pieces of any size and keeps what a piece cut short.
#ifndef TOLVEX_JOINER_TRANSFER_DECODERS_H
#define TOLVEX_JOINER_TRANSFER_DECODERS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::joiner {

// Base64 in lines of any length; blanks and line ends are ignored.  A
// character that is no base64 loses the bytes of its quantum and the rest
// of its line: lines of a mail body hold whole quanta, so decoding picks up
// again at the next line.
struct Base64Decoder {
  std::uint32_t bits = 0;
  int held = 0;            // characters in bits
  bool skip_line = false;  // a bad character was met on this line
  std::uint64_t damaged = 0;  // bad characters, and quanta cut short
};
void base64_decode(Base64Decoder &decoder, std::string_view text, std::string &out);
void base64_line_end(Base64Decoder &decoder);
// The bytes of a last quantum that lacks its padding.
void base64_finish(Base64Decoder &decoder, std::string &out);

// Quoted-printable: =XX (either case) is a byte, '=' at a line's end joins
// it to the next line (blanks after the '=' allowed), blanks at a line's end
// are dropped, and an '=' that starts no escape is kept as it is.
//
// Where the decoder stands between two characters:
//   plain         '=' goes to after_equals; a blank is held; any other
//                 character goes out after the blanks held.
//   after_equals  a hex digit, with no blank since the '=', goes to
//                 after_digit; a blank is held (a soft line break may end
//                 in blanks); any other character puts out the '=' and is
//                 read as in plain.
//   after_digit   a hex digit puts out the byte of the two, back to plain;
//                 any other character puts out '=' and the digit and is
//                 read as in plain.
// At a line end the blanks held are dropped: after_equals was a soft line
// break (nothing goes out), after_digit puts out '=' and the digit, and
// the others a line feed; plain again.
enum class QuotedState { plain, after_equals, after_digit };
struct QuotedPrintableDecoder {
  QuotedState state = QuotedState::plain;
  char digit = 0;      // the hex digit of after_digit
  std::string blanks;  // blanks held until something but a line end follows
};
void quoted_printable_decode(QuotedPrintableDecoder &decoder, std::string_view text, std::string &out);
void quoted_printable_line_end(QuotedPrintableDecoder &decoder, std::string &out);

// HTML as text: tags dropped (a tag that breaks a line, such as <br>, <p>
// or <div>, gives a line end), character references (&amp;, &#38;,
// &#x26;) decoded; text that only looks like a reference is kept.
//
// Where the decoder stands between two characters:
//   text       '<' goes to tag, '&' to reference; any other character goes out.
//   tag        '>' ends it (a line end goes out after a tag that breaks a
//              line), back to text; the characters before the first blank
//              or '/' are its name, the rest is passed by.
//   reference  ';' ends it: the character it stands for goes out, or the
//              reference as it stands when it is none known; a character
//              that is no letter, digit or '#' (or one too many) puts out
//              the characters held and is read as in text.
// At the end of the text the characters of a reference cut short go out.
enum class HtmlState { text, tag, reference };
struct HtmlTextDecoder {
  HtmlState state = HtmlState::text;
  std::string held;        // the tag's name, or the reference's characters so far
  bool name_done = false;  // the tag's name ended
};
void html_text_decode(HtmlTextDecoder &decoder, std::string_view html, std::string &out);
// The characters of a reference that the text's end cut short.
void html_text_finish(HtmlTextDecoder &decoder, std::string &out);


}  // namespace tolvex::joiner

#endif
