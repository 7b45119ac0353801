/*
 * Turns raw header text into values the mail reader can act on, and sorts multipart boundary lines
 * from body text. Nothing is kept between calls; each result depends on the arguments alone. A
 * field is first picked out of the unfolded lines by name; a Subject then has its encoded words
 * decoded, while a Content-Type loses its comments before its type and parameters are read. That
 * order matters, because the parameter scan would take a ';' or '=' inside a comment for its own.
 */
#include "mail_fields.h"

#include "mail_text.h"
#include "transfer_decoders.h"

namespace tolvex::joiner {

// `text/plain (a (b) c); x="(y)"` gives `text/plain ; x="(y)"`. An unclosed '(' drops the rest of
// the value, and a '"' inside a comment opens no string.
std::string without_comments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // An escaped character cannot close a string or comment. Within a string the backslash stays,
    // since header_parameter takes it off later.
    if (c == '\\' && (quoted || depth > 0) && i + 1 < value.size()) {
      if (depth == 0) out.push_back(c), out.push_back(value[i + 1]);
      ++i;
    } else if (quoted) {
      out.push_back(c);
      if (c == '"') quoted = false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
      if (c == '"') quoted = true;
    }
  }
  return std::string(trimmed(out));
}

namespace {

// The text of one encoded word "=?charset?E?text?=", with `word` just past
// its "=?"; false when it is none or does not decode.
bool encoded_word(std::string_view word, std::string &out, std::size_t &length) {
  // For "utf-8?B?SGk=?=", q1 is 5, the text starts at 8 and `end` is 12, so `length` becomes 14;
  // the caller adds 2 for the opening "=?".
  const std::size_t q1 = word.find('?');
  if (q1 == std::string_view::npos || q1 == 0 || q1 + 3 > word.size() || word[q1 + 2] != '?') return false;
  // Searching from the text itself keeps the '?' before it from pairing with a leading '=', as in
  // "?Q?=41?=".
  const std::size_t end = word.find("?=", q1 + 3);
  if (end == std::string_view::npos) return false;
  std::string_view charset = word.substr(0, q1);
  charset = charset.substr(0, charset.find('*'));  // a language after '*'
  const char encoding = lower(word[q1 + 1]);
  const std::string_view text = word.substr(q1 + 3, end - q1 - 3);
  if (text.find_first_of(" \t") != std::string_view::npos) return false;
  std::string bytes;
  if (encoding == 'b') {
    Base64Decoder decoder;
    base64_decode(decoder, text, bytes);
    base64_finish(decoder, bytes);
    if (decoder.damaged != 0) return false;
  } else if (encoding == 'q') {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        bytes.push_back(' ');
      } else if (text[i] == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
        i += 2;
      } else {
        bytes.push_back(text[i]);
      }
    }
  } else {
    return false;
  }
  if (same_letters(charset, "utf-8") || same_letters(charset, "us-ascii")) {
    out += bytes;
  } else if (same_letters(charset, "iso-8859-1") || same_letters(charset, "latin1")) {
    // ISO-8859-1 bytes equal their code points: 0xE9 becomes C3 A9. The cast keeps bytes above 127
    // from turning negative where char is signed.
    for (char c : bytes) append_utf8(static_cast<unsigned char>(c), out);
  } else {
    return false;
  }
  length = end + 2;
  return true;
}

}  // namespace

std::string decoded_header_text(std::string_view value) {
  std::string out;
  std::size_t blanks_from = std::string::npos;  // blanks after an encoded word, held
  for (std::size_t i = 0; i < value.size();) {
    std::size_t length = 0;
    std::string word;
    if (value.compare(i, 2, "=?") == 0 && encoded_word(value.substr(i + 2), word, length)) {
      // Blanks were copied as they came, so cutting back to the end of the last word removes them;
      // ordinary text in between cancels the cut.
      if (blanks_from != std::string::npos) out.resize(blanks_from);  // between two encoded words
      out += word;
      i += 2 + length;
      blanks_from = out.size();
      continue;
    }
    if (!is_blank(value[i])) blanks_from = std::string::npos;
    out.push_back(value[i++]);
  }
  return out;
}

// Bytes outside ASCII fail one of the two range tests whether char is signed or not. A blank
// before the ':' also fails, so "From a: b" is no field.
bool header_field_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

std::string header_value(std::string_view fields, std::string_view name) {
  while (!fields.empty()) {
    const std::size_t end = fields.find('\n');
    const std::string_view field = fields.substr(0, end);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos && same_letters(trimmed(field.substr(0, colon)), name))
      return std::string(trimmed(field.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 1);
  }
  // An absent field and an empty one look the same to the caller.
  return "";
}

std::string media_type(std::string_view content_type) {
  content_type = trimmed(content_type);
  std::string type;
  for (char c : content_type) {
    if (c == ';' || is_blank(c) || c == '(') break;
    type.push_back(lower(c));
  }
  return type;
}

std::string header_parameter(std::string_view content_type, std::string_view name) {
  std::size_t i = content_type.find(';');
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past ';'
    while (i < content_type.size() && (is_blank(content_type[i]) || content_type[i] == '\r')) ++i;
    const std::size_t equals = content_type.find('=', i);
    const std::size_t semicolon = content_type.find(';', i);
    // A piece without its own '=' is skipped; with no ';' left either, `i` becomes npos and the
    // loop ends.
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      i = semicolon;
      continue;
    }
    // An unwanted value is still read to its end, so that the ';' in `name="a;b"; boundary=x` is
    // not taken for a separator.
    const bool wanted = same_letters(trimmed(content_type.substr(i, equals - i)), name);
    i = equals + 1;
    while (i < content_type.size() && is_blank(content_type[i])) ++i;
    std::string value;
    if (i < content_type.size() && content_type[i] == '"') {
      for (++i; i < content_type.size() && content_type[i] != '"'; ++i) {
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value.push_back(content_type[i]);
      }
      if (i < content_type.size()) ++i;  // the closing quote
    } else {
      for (; i < content_type.size() && content_type[i] != ';' && !is_blank(content_type[i]); ++i)
        value.push_back(content_type[i]);
    }
    if (wanted) return value;
    i = content_type.find(';', i);
  }
  return "";
}

BoundaryLine boundary_line(std::string_view line, std::string_view boundary) {
  // An empty boundary would otherwise match any line starting with "--".
  if (boundary.empty() || line.size() < boundary.size() + 2 || line.compare(0, 2, "--") != 0 ||
      line.compare(2, boundary.size(), boundary) != 0)
    return BoundaryLine::none;
  std::string_view rest = line.substr(boundary.size() + 2);
  const bool close = rest.compare(0, 2, "--") == 0;
  if (close) rest.remove_prefix(2);
  // Anything but blanks left over means another line: with boundary "a", "--ab" leaves "b" and is
  // none.
  return trimmed(rest).empty() ? (close ? BoundaryLine::close : BoundaryLine::delimiter) : BoundaryLine::none;
}

}  // namespace tolvex::joiner
