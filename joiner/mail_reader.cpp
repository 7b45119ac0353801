#include "mail_reader.h"

#include <algorithm>
#include <cstring>

#include "mail_fields.h"
#include "mail_text.h"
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
  return starts_volume_tag(line);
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
    if (found != nullptr && r.line.empty() && !r.long_line && length <= kept_line_bytes) {
      // A whole line within the block is read where it lies.
      r.position += length;
      text_line(r, piece, true);
      r.position += 1;
      r.line_start = r.position;
      block.remove_prefix(length + 1);
      continue;
    }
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

