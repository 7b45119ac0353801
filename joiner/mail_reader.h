// Reading saved mail as a stream: a single message (headers, a blank line,
// the body), an mbox file (messages after "From " lines) and MIME multiparts
// at any depth.  The reader is fed the text in blocks of any size, in one
// pass, and hands on the decoded bytes of every part whose transfer encoding
// changes its bytes (quoted-printable, base64), and the text of every HTML
// part (tags dropped, entities decoded); other parts in 7bit, 8bit or
// binary are left to the joiner's reading of the raw text, which sees them
// as they are.  A forwarded message sent in base64 or quoted-printable is
// decoded and read as mail in turn, each of its parts handed on.  It holds
// one line and the header fields it needs of one part at a time, so a
// mailbox of any size costs the same memory.
#ifndef TOLVEX_JOINER_MAIL_READER_H
#define TOLVEX_JOINER_MAIL_READER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer_decoders.h"

namespace tolvex::joiner {

// What the reader hands on: a decoded part begins (named by its message),
// its bytes as they are decoded, its end.
struct MailSink {
  std::function<void(const std::string &place)> begin_part;
  std::function<void(std::string_view bytes)> part_bytes;
  std::function<void()> end_part;
};

// A message of the text that may hold volume lines: bytes [start, end) of
// the raw text, and its place as shown ("inbox.mbox (message 3: Subject)").
struct MailMessage {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string place;
};

// One multipart that is open: its boundary and whether a part of it began.
struct OpenMultipart {
  std::string boundary;
  bool parts_seen = false;
};

enum class MailState {
  start,     // nothing read yet
  outside,   // text that is no mail
  headers,   // reading a message's or a part's header fields
  decoding,  // the body of a part being handed on (decoded, or as it is)
  skipping,  // any other body, a preamble or an epilogue
};

enum class Transfer { none, base64, quoted_printable };

struct MailReader {
  std::string name;  // of the text, as places and notes begin
  MailSink sink;
  // Set for a forwarded message's reader: its parts in 7bit, 8bit or
  // binary are handed on too, as no raw text shows them.
  bool plain_parts = false;
  std::size_t depth = 0;  // forwarded messages around this one

  std::uint64_t position = 0;    // of the next byte fed
  std::uint64_t line_start = 0;  // of the line being read
  std::string line;              // its first bytes
  bool long_line = false;        // longer than the reader keeps; its rest went on as it came
  bool previous_blank = true;    // the line before was empty, or none came yet
  bool mbox = false;             // messages are separated by "From " lines

  MailState state = MailState::start;
  bool in_message = false;
  std::uint64_t message_no = 0;
  std::string place;          // of the message at hand
  bool volume_lines = false;  // a line of it looks like a volume's header or trailer
  std::uint64_t part_no = 0;  // parts of it reached
  std::vector<OpenMultipart> multiparts;  // outermost first
  // The header fields that matter being read (Subject, Content-Type,
  // Content-Transfer-Encoding), unfolded, one a line; others are passed by.
  std::string fields;
  bool keep_field = false;      // the field being read is one of them
  bool fields_cut = false;      // they did not fit, and were cut
  bool message_fields = false;  // they are the message's own (its Subject names it)
  Transfer transfer = Transfer::none;  // the encoding of the part being handed on
  bool html = false;                   // it is HTML, handed on as text
  Base64Decoder base64_state;
  QuotedPrintableDecoder quoted_state;
  HtmlTextDecoder html_state;
  std::string decoded;  // bytes of one line on their way to the sink
  std::string text;     // the same as text, for an HTML part
  // The reader of a forwarded message being decoded: the decoded bytes go
  // to it, and its parts to the sink.
  std::unique_ptr<MailReader> forwarded;

  std::vector<MailMessage> messages;  // those with lines that look like a volume's
  std::vector<std::string> notes;     // malformed messages, and what was done
  std::uint64_t notes_left_out = 0;
};

// Reads the next bytes of the text.
void read_mail(MailReader &reader, std::string_view block);
// Ends the text: a last line without its line end, the message at hand.
void finish_mail(MailReader &reader);

}  // namespace tolvex::joiner

#endif
