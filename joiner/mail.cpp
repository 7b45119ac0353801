#include "joiner/mail.h"

#include <algorithm>
#include <cstring>

#include "nusk/format.h"

namespace tolvex::joiner {
namespace {

// The first bytes of a line the reader keeps: more than any boundary line
// ("--", at most 70 characters, "--", padding) or "From " line needs.  A
// longer line of a part being decoded goes on to the decoder as it comes.
constexpr std::size_t kept_line_bytes = 4096;

// Bytes of the header fields kept of one message or part: only the few that
// matter are kept, and they come nowhere near this.
constexpr std::size_t kept_field_bytes = 64u << 10;

// Forwarded messages in base64 or quoted-printable inside each other are
// read as mail this deep; deeper ones are handed on as a part.
constexpr std::size_t deepest_forward = 8;

// Multiparts nested deeper than this are read as plain text.
constexpr std::size_t deepest_multipart = 32;

// Notes kept for one text; the others are counted.
constexpr std::size_t kept_notes = 50;

// Bytes of a Subject kept in a place's name.
constexpr std::size_t kept_subject_bytes = 60;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of the characters held: 2 characters give 1 byte, 3 give 2.
void emit_quantum(Base64Decoder &d, std::string &out) {
  if (d.held == 1) ++d.damaged;
  const std::uint32_t bits = d.bits << (6 * (4 - d.held));
  for (int i = 0; i + 1 < d.held; ++i) out.push_back(static_cast<char>((bits >> (16 - 8 * i)) & 0xFF));
  d.bits = 0;
  d.held = 0;
}

}  // namespace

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
      ++d.damaged;
      d.bits = 0;
      d.held = 0;
      d.skip_line = true;
    }
  }
}

void base64_line_end(Base64Decoder &d) { d.skip_line = false; }

void base64_finish(Base64Decoder &d, std::string &out) {
  if (d.held != 0) emit_quantum(d, out);
  d.skip_line = false;
}

void quoted_printable_decode(QuotedPrintableDecoder &d, std::string_view text, std::string &out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (d.state == 2) {
      const int high = hex_value(d.digit), low = hex_value(c);
      d.state = 0;
      if (low >= 0) {
        out.push_back(static_cast<char>(high << 4 | low));
        continue;
      }
      out.push_back('=');
      out.push_back(d.digit);
    } else if (d.state == 1) {
      if (is_blank(c)) {  // blanks after a soft line break's '='
        d.blanks.push_back(c);
        continue;
      }
      d.state = 0;
      if (d.blanks.empty() && hex_value(c) >= 0) {
        d.digit = c;
        d.state = 2;
        continue;
      }
      out.push_back('=');
    }
    if (is_blank(c)) {
      d.blanks.push_back(c);
      // A run this long is no line's trailing padding.
      if (d.blanks.size() > kept_line_bytes) out.append(d.blanks), d.blanks.clear();
      continue;
    }
    out.append(d.blanks);
    d.blanks.clear();
    if (c == '=') d.state = 1;
    else out.push_back(c);
  }
}

void quoted_printable_line_end(QuotedPrintableDecoder &d, std::string &out) {
  d.blanks.clear();
  if (d.state == 1) {  // a soft line break
    d.state = 0;
    return;
  }
  if (d.state == 2) out.push_back('='), out.push_back(d.digit);
  d.state = 0;
  out.push_back('\n');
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

void append_utf8(std::uint32_t code, std::string &out) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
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

// The character a reference ("amp", "#38", "#x26") stands for; false when
// it is none this reader knows.
bool html_reference(std::string_view name, std::string &out) {
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto &[reference, text] : named)
    if (name == reference) return out.append(text), true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::uint32_t code = 0;
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return false;
  for (char c : digits) {
    const int value = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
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
    if (d.state == 1) {  // in a tag: only its name matters
      if (c == '>') {
        std::string_view name = d.held;
        if (!name.empty() && name.front() == '/') name.remove_prefix(1);
        if (line_breaking_tag(name)) out.push_back('\n');
        d.state = 0;
      } else if (!d.name_done && (is_blank(c) || c == '\r' || c == '\n' || (c == '/' && !d.held.empty()) ||
                                  d.held.size() > 16)) {
        d.name_done = true;
      } else if (!d.name_done) {
        d.held.push_back(c);
      }
      continue;
    }
    if (d.state == 2) {  // in a reference
      if (c == ';') {
        d.state = 0;
        if (!html_reference(std::string_view(d.held).substr(1), out)) out.append(d.held).push_back(';');
        continue;
      }
      const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
      if (name_char && d.held.size() <= longest_reference) {
        d.held.push_back(c);
        continue;
      }
      out.append(d.held);  // no reference: kept as it stands
      d.state = 0;
    }
    if (c == '<') {
      d.state = 1;
      d.held.clear();
      d.name_done = false;
    } else if (c == '&') {
      d.state = 2;
      d.held.assign(1, '&');
    } else {
      out.push_back(c);
    }
  }
}

void html_text_finish(HtmlTextDecoder &d, std::string &out) {
  if (d.state == 2) out.append(d.held);
  d = HtmlTextDecoder();
}

std::string without_comments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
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
  const std::size_t q1 = word.find('?');
  if (q1 == std::string_view::npos || q1 == 0 || q1 + 3 > word.size() || word[q1 + 2] != '?') return false;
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
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      i = semicolon;
      continue;
    }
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
  if (boundary.empty() || line.size() < boundary.size() + 2 || line.compare(0, 2, "--") != 0 ||
      line.compare(2, boundary.size(), boundary) != 0)
    return BoundaryLine::none;
  std::string_view rest = line.substr(boundary.size() + 2);
  const bool close = rest.compare(0, 2, "--") == 0;
  if (close) rest.remove_prefix(2);
  return trimmed(rest).empty() ? (close ? BoundaryLine::close : BoundaryLine::delimiter) : BoundaryLine::none;
}

namespace {

void note(MailReader &r, const std::string &what) {
  if (r.notes.size() < kept_notes) r.notes.push_back(r.place + ": " + what);
  else ++r.notes_left_out;
}

// Hands on bytes of the part at hand: to the reader of the forwarded
// message it holds, or (as text, for HTML) to the sink.
void hand_on(MailReader &r, std::string_view bytes) {
  if (bytes.empty()) return;
  if (r.forwarded) {
    read_mail(*r.forwarded, bytes);
    return;
  }
  if (r.html) {
    r.text.clear();
    html_text_decode(r.html_state, bytes, r.text);
    bytes = r.text;
  }
  if (!bytes.empty() && r.sink.part_bytes) r.sink.part_bytes(bytes);
}

// The end of the part being handed on.
void end_part(MailReader &r) {
  if (r.state != MailState::decoding) return;
  r.state = MailState::skipping;
  r.decoded.clear();
  if (r.transfer == Transfer::base64) {
    base64_finish(r.base64_state, r.decoded);
    hand_on(r, r.decoded);
    if (r.base64_state.damaged != 0)
      note(r, "part " + std::to_string(r.part_no) + ": its base64 is damaged in " +
                  std::to_string(r.base64_state.damaged) + (r.base64_state.damaged == 1 ? " place" : " places") +
                  "; what decodes around the damage is used");
  }
  if (r.html) {
    r.text.clear();
    html_text_finish(r.html_state, r.text);
    if (!r.text.empty() && r.sink.part_bytes) r.sink.part_bytes(r.text);
  }
  if (r.forwarded) {
    finish_mail(*r.forwarded);
    for (std::string &said : r.forwarded->notes) {
      if (r.notes.size() < kept_notes) r.notes.push_back(std::move(said));
      else ++r.notes_left_out;
    }
    r.notes_left_out += r.forwarded->notes_left_out;
    r.forwarded.reset();
    return;
  }
  if (r.sink.end_part) r.sink.end_part();
}

// Multiparts from `depth` on end here, before their closing boundary came.
void close_multiparts(MailReader &r, std::size_t depth) {
  for (std::size_t i = r.multiparts.size(); i-- > depth;)
    note(r, r.multiparts[i].parts_seen
                ? "a multipart ends without its closing boundary; its parts were used as they came"
                : "the boundary of a multipart never comes; its body was read as plain text");
  r.multiparts.resize(std::min(depth, r.multiparts.size()));
}

void end_message(MailReader &r) {
  if (!r.in_message) return;
  end_part(r);
  close_multiparts(r, 0);
  if (r.volume_lines) r.messages.back().end = r.line_start;
  else r.messages.pop_back();  // nothing of a volume in it: no need to name it
  r.in_message = false;
  r.state = MailState::outside;
}

void begin_message(MailReader &r) {
  r.in_message = true;
  ++r.message_no;
  r.place = r.name + " (message " + std::to_string(r.message_no) + ")";
  r.volume_lines = false;
  r.part_no = 0;
  r.fields.clear();
  r.message_fields = true;
  r.state = MailState::headers;
  r.messages.push_back({r.line_start, r.line_start, r.place});
}

void begin_fields(MailReader &r, bool message) {
  r.state = MailState::headers;
  r.fields.clear();
  r.message_fields = message;
}

// The header fields are all read: a multipart opens, a message inside
// begins, or the body of a part follows.
void end_fields(MailReader &r) {
  if (r.message_fields) {
    std::string subject = decoded_header_text(header_value(r.fields, "Subject"));
    if (subject.size() > kept_subject_bytes) {
      std::size_t cut = kept_subject_bytes;
      while (cut > 0 && (static_cast<unsigned char>(subject[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
      subject.resize(cut);
      subject += "...";
    }
    if (!subject.empty()) {
      r.place = r.name + " (message " + std::to_string(r.message_no) + ": " + subject + ")";
      r.messages.back().place = r.place;
    }
  }
  const std::string content_type = without_comments(header_value(r.fields, "Content-Type"));
  const std::string type = media_type(content_type);
  std::string encoding = without_comments(header_value(r.fields, "Content-Transfer-Encoding"));
  for (char &c : encoding) c = lower(c);
  const Transfer transfer = encoding == "base64"             ? Transfer::base64
                            : encoding == "quoted-printable" ? Transfer::quoted_printable
                                                             : Transfer::none;
  r.fields.clear();
  r.fields_cut = false;
  r.keep_field = false;
  r.state = MailState::skipping;
  if (type.compare(0, 10, "multipart/") == 0) {
    const std::string boundary = header_parameter(content_type, "boundary");
    if (boundary.empty())
      note(r, "a multipart names no boundary; its body was read as plain text");
    else if (r.multiparts.size() == deepest_multipart)
      note(r, "multiparts nested more than " + std::to_string(deepest_multipart) +
                  " deep; the innermost was read as plain text");
    else
      r.multiparts.push_back({boundary, false});
    return;
  }
  if (type == "message/rfc822" && transfer == Transfer::none) {
    begin_fields(r, false);  // a message inside: its own fields follow
    return;
  }
  ++r.part_no;
  r.html = type == "text/html";
  // The raw text shows a plain part as it is.
  if (transfer == Transfer::none && !r.html && !r.plain_parts) return;
  r.transfer = transfer;
  r.base64_state = Base64Decoder();
  r.quoted_state = QuotedPrintableDecoder();
  r.html_state = HtmlTextDecoder();
  r.state = MailState::decoding;
  if (type == "message/rfc822") {  // forwarded as an attachment
    if (r.depth < deepest_forward) {
      r.forwarded = std::make_unique<MailReader>();
      r.forwarded->name = r.place;
      r.forwarded->sink = r.sink;
      r.forwarded->plain_parts = true;
      r.forwarded->depth = r.depth + 1;
      return;
    }
    note(r, "part " + std::to_string(r.part_no) + ": forwarded messages nested more than " +
                std::to_string(deepest_forward) + " deep; the innermost was read as plain text");
  }
  if (r.sink.begin_part) r.sink.begin_part(r.place);
}

// Decodes a piece of a line of the part being handed on.
void decode_piece(MailReader &r, std::string_view text, bool line_end) {
  r.decoded.clear();
  if (r.transfer == Transfer::base64) {
    base64_decode(r.base64_state, text, r.decoded);
    if (line_end) base64_line_end(r.base64_state);
  } else if (r.transfer == Transfer::quoted_printable) {
    quoted_printable_decode(r.quoted_state, text, r.decoded);
    if (line_end) quoted_printable_line_end(r.quoted_state, r.decoded);
  } else {
    r.decoded.assign(text);
    if (line_end) r.decoded.push_back('\n');
  }
  hand_on(r, r.decoded);
}

// True when the line, with what mail adds at its start taken off, begins
// like a volume's header or trailer line.
bool looks_like_volume_line(std::string_view line) {
  while (!line.empty() && (is_blank(line.front()) || line.front() == '>')) line.remove_prefix(1);
  return line.starts_with(nusk::header_marker) || line.starts_with(nusk::trailer_marker);
}

// The fields the reader needs: the Subject names a message's place, the
// other two tell how to read a part.
bool needed_field(std::string_view line) {
  const std::string_view name = trimmed(line.substr(0, line.find(':')));
  return same_letters(name, "Subject") || same_letters(name, "Content-Type") ||
         same_letters(name, "Content-Transfer-Encoding");
}

// Adds a header field line, or a folded continuation, to the fields when
// it is one of those needed; any other field, of any length, is passed by.
void add_field_line(MailReader &r, std::string_view text) {
  const bool continuation = !text.empty() && is_blank(text.front());
  if (!continuation) r.keep_field = needed_field(text);
  if (!r.keep_field) return;
  if (r.fields.size() + text.size() + 1 > kept_field_bytes) {
    if (!r.fields_cut) note(r, "header fields longer than " + std::to_string(kept_field_bytes >> 10) +
                                   " KiB were cut; what they said after that was not read");
    r.fields_cut = true;
    return;
  }
  if (continuation && !r.fields.empty()) r.fields.pop_back();  // unfolds
  r.fields.append(text).push_back('\n');
}

// A line of a message, past the mbox separators.  `whole` is false for the
// start of a line too long to keep.
void message_line(MailReader &r, std::string_view text, bool whole) {
  // mboxrd quoting: one '>' of ">From ", ">>From " ... was added.
  if (r.mbox) {
    const std::size_t quotes = text.find_first_not_of('>');
    if (quotes != 0 && quotes != std::string_view::npos && text.compare(quotes, 5, "From ") == 0) text.remove_prefix(1);
  }
  if (looks_like_volume_line(text)) r.volume_lines = true;

  if (whole && !r.multiparts.empty() && text.compare(0, 2, "--") == 0) {
    for (std::size_t i = r.multiparts.size(); i-- > 0;) {
      const BoundaryLine kind = boundary_line(text, r.multiparts[i].boundary);
      if (kind == BoundaryLine::none) continue;
      end_part(r);
      close_multiparts(r, i + 1);
      if (kind == BoundaryLine::close) {
        r.multiparts.pop_back();
        r.state = MailState::skipping;
      } else {
        r.multiparts[i].parts_seen = true;
        begin_fields(r, false);
      }
      return;
    }
  }
  if (r.state == MailState::headers) {
    if (whole && text.empty()) {
      end_fields(r);
      return;
    }
    if (header_field_line(text) || (!text.empty() && is_blank(text.front()))) {
      add_field_line(r, text);
      return;
    }
    end_fields(r);  // no field and no blank line: the body began without one
  }
  if (r.state == MailState::decoding) decode_piece(r, text, whole);
}

// A line of the text, without its line end; `whole` as for message_line.
void text_line(MailReader &r, std::string_view line, bool whole) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r' && whole) text.remove_suffix(1);
  const bool first = r.state == MailState::start;
  const bool separator_place = first || r.previous_blank;
  r.previous_blank = whole && text.empty();
  // An mbox separator: at the start of the text, or after an empty line in
  // an mbox or in text that is no mail.
  if (separator_place && text.compare(0, 5, "From ") == 0 && (first || r.mbox || !r.in_message)) {
    end_message(r);
    r.mbox = true;
    begin_message(r);
    return;
  }
  if (first) {
    r.state = MailState::outside;
    if (header_field_line(text)) begin_message(r);
  }
  if (r.in_message) message_line(r, text, whole);
}

}  // namespace

void read_mail(MailReader &r, std::string_view block) {
  while (!block.empty()) {
    const auto *found = static_cast<const char *>(std::memchr(block.data(), '\n', block.size()));
    const std::size_t length = found != nullptr ? static_cast<std::size_t>(found - block.data()) : block.size();
    std::string_view piece = block.substr(0, length);
    if (r.long_line) {
      if (r.state == MailState::decoding) decode_piece(r, piece, false);
    } else if (r.line.size() + piece.size() <= kept_line_bytes) {
      r.line.append(piece);
    } else {
      // Too long for a boundary or a separator: its start is read now, its
      // rest goes to the decoder as it comes.
      const std::size_t room = kept_line_bytes - r.line.size();
      r.line.append(piece.substr(0, room));
      text_line(r, r.line, false);
      r.long_line = true;
      if (r.state == MailState::decoding) decode_piece(r, piece.substr(room), false);
    }
    r.position += length;
    if (found == nullptr) break;
    if (r.long_line) {
      if (r.state == MailState::decoding) decode_piece(r, {}, true);
      r.long_line = false;
    } else {
      text_line(r, r.line, true);
    }
    r.line.clear();
    r.position += 1;
    r.line_start = r.position;
    block.remove_prefix(length + 1);
  }
}

void finish_mail(MailReader &r) {
  if (r.long_line) {
    if (r.state == MailState::decoding) decode_piece(r, {}, true);
  } else if (!r.line.empty()) {
    text_line(r, r.line, true);
  }
  r.line.clear();
  r.long_line = false;
  r.line_start = r.position;
  end_message(r);
  if (r.notes_left_out != 0)
    r.notes.push_back(r.name + ": " + std::to_string(r.notes_left_out) + " more notes on its messages left out");
  r.notes_left_out = 0;
}

}  // namespace tolvex::joiner
