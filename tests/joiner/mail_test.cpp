// The mail reader's parts: the transfer decoders, header fields, boundary
// lines, and the reader itself fed a mailbox in blocks of every size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "joiner/mail_fields.h"
#include "joiner/mail_reader.h"
#include "nusk_helpers.h"

namespace {

using nusk_test::base64_of;

// Decodes lines (split at '\n', the last one ended too), each fed in
// pieces of `piece` bytes.
template <typename Decoder, typename Decode, typename LineEnd>
std::string decode_lines(const std::string &text, std::size_t piece, Decode decode, LineEnd line_end,
                         Decoder &decoder) {
  // Feeds one line at a time, because the decoders under test are told of line ends by a separate
  // call and don't see the '\n' itself. The caller owns the decoder, so it can still finish it and
  // read its counters afterwards.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    // On the last line end is npos, so the length is a huge number and substr cuts it down to what
    // is left.
    const std::string line = text.substr(start, end - start);
    // An empty line makes no decode call at all, just the line end below.
    for (std::size_t at = 0; at < line.size(); at += piece) decode(decoder, line.substr(at, piece), out);
    line_end(decoder, out);
    // Tested after line_end, so the last line is ended even without a '\n'. Text that does finish
    // with '\n' gives one more empty line: "aGVs\nbG8=\n" is fed as "aGVs", "bG8=" and "".
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Decodes text as base64 and hands back the bytes, with the decoder's count of damaged places in
// damaged, which is overwritten.
std::string base64_decoded(const std::string &text, std::size_t piece, std::uint64_t &damaged) {
  tolvex::joiner::Base64Decoder d;
  // The lambda fits base64_line_end, which takes the decoder alone, to the (decoder, out) call
  // that decode_lines makes.
  std::string out = decode_lines(text, piece, tolvex::joiner::base64_decode,
                                 [](tolvex::joiner::Base64Decoder &dd, std::string &) { tolvex::joiner::base64_line_end(dd); }, d);
  // The count is read after this call, so that whatever the decoder settles at the end of its
  // input is included in it.
  tolvex::joiner::base64_finish(d, out);
  damaged = d.damaged;
  return out;
}

TEST(MailDecoders, Base64) {
  struct Case {
    std::string text, bytes;
    std::uint64_t damaged;
  };
  const std::string random = test_support::random_bytes(2000, 5);
  // The later position is inserted first, so that it isn't shifted by the other insert. 1000 is a
  // multiple of 4, so that break falls between two groups of four characters, while 1013 = 4 * 253
  // + 1 falls inside one: its group has to be carried over the line end and the '\r'.
  std::string long_lines = base64_of(random);  // lines of 1000, 13 and the rest
  long_lines.insert(1013, "\r\n").insert(1000, " \t\n");
  // In "aGVsb-G8=\nd29y", "aGVs" gives "hel"; then 'b' is already waiting when '-' spoils the
  // line. The waiting character has to go too, or "d29y" would be read one character out of step
  // and not give "wor". A spoilt line counts once, however much of it is lost.
  const Case cases[] = {
      {"aGVsbG8=", "hello", 0},
      {"aGVs\nbG8=\n", "hello", 0},
      {"aGVsbG8", "hello", 0},            // padding left out
      {" aG Vs\tbG8=\r\n", "hello", 0},   // blanks anywhere
      {"aGk=aGk=", "hihi", 0},            // padding inside
      {"aGVs*bG8=\nd29ybGQ=", "helworld", 1},  // the rest of a bad line is lost
      {"aGVsb-G8=\nd29y", "helwor", 1},
      {"a===", "", 1},                    // a quantum of one character
      {"aGVsbG8=\nQ", "hello", 1},        // and at the end
      {long_lines, random, 0},
  };
  // Pieces of 1 and 3 bytes cut through groups of four, so the state kept between calls is put to
  // work; 4096 is longer than any line here and passes each one whole.
  for (const Case &c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      std::uint64_t damaged = 0;
      EXPECT_EQ(base64_decoded(c.text, piece, damaged), c.bytes) << c.text.substr(0, 40) << " in pieces of " << piece;
      EXPECT_EQ(damaged, c.damaged) << c.text.substr(0, 40);
    }
}

TEST(MailDecoders, QuotedPrintable) {
  struct Case {
    std::string text, bytes;
  };
  // Each expected text closes with '\n', since decode_lines ends the last line as well. Blanks are
  // dropped before a line end but kept before a soft break, as in "keep =\nthis". In "==3D" the
  // first '=' starts no escape and stays, and the second must still be tried as one: it gives "=",
  // so "==" in total.
  const Case cases[] = {
      {"a=3Db", "a=b\n"},
      {"lower=3d=c3=a9", "lower=\xc3\xa9\n"},
      {"soft=\nbreak", "softbreak\n"},
      {"soft= \t\nbreak", "softbreak\n"},  // blanks after a soft break's '='
      {"trailing  \t\nnext", "trailing\nnext\n"},
      {"in the  middle", "in the  middle\n"},
      {"keep =\nthis", "keep this\n"},
      {"bad=ZZ and =4", "bad=ZZ and =4\n"},  // no escape: kept as it is
      {"a = b", "a = b\n"},
      {"==3D", "==\n"},
      {"", "\n"},
  };
  // Pieces of 1 and 2 bytes split an escape: "a=3Db" arrives as "a=", "3D", "b", so a '=' at the
  // end of a piece can't be judged until more bytes or the line end come. The same goes for
  // blanks, which may turn out to be trailing.
  for (const Case &c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
      tolvex::joiner::QuotedPrintableDecoder d;
      EXPECT_EQ(decode_lines(c.text, piece, tolvex::joiner::quoted_printable_decode, tolvex::joiner::quoted_printable_line_end, d),
                c.bytes)
          << c.text << " in pieces of " << piece;
    }
}

TEST(MailHeaders, FieldsParametersAndBoundaries) {
  // A field line needs a name of at least one character, without blanks, right up to the colon.
  // The value may be empty.
  EXPECT_TRUE(tolvex::joiner::header_field_line("Subject: x"));
  EXPECT_TRUE(tolvex::joiner::header_field_line("X-Odd_Name:"));
  EXPECT_FALSE(tolvex::joiner::header_field_line("nusk1 1/5 n 10"));
  EXPECT_FALSE(tolvex::joiner::header_field_line(": no name"));
  EXPECT_FALSE(tolvex::joiner::header_field_line("two words: x"));
  EXPECT_FALSE(tolvex::joiner::header_field_line(" folded: x"));

  // Names match in any case and the first of two equal fields wins, so "Subject" gives "first".
  // Blanks around a value are cut off, while its inner blanks, quotes and backslashes stay for
  // header_parameter to deal with.
  const std::string fields = "Subject: first\ncontent-TYPE:  Multipart/Mixed ;\tBoundary=\"a b;c\\\"d\" \nsubject: second\n";
  EXPECT_EQ(tolvex::joiner::header_value(fields, "Subject"), "first");
  EXPECT_EQ(tolvex::joiner::header_value(fields, "Content-Type"), "Multipart/Mixed ;\tBoundary=\"a b;c\\\"d\"");
  // A field that isn't there gives an empty value, which can't be told apart from an empty field.
  EXPECT_EQ(tolvex::joiner::header_value(fields, "Content-Transfer-Encoding"), "");

  struct Case {
    const char *content_type, *type, *boundary;
  };
  // A quoted value has to be skipped as a unit: its ';' doesn't end the parameter, and the
  // "boundary=no" inside name must not be taken for the parameter itself. Blanks around '=' are
  // allowed, and a parameter without '=', such as flag, is passed over.
  const Case cases[] = {
      {"Multipart/Mixed ;\tBoundary=\"a b;c\\\"d\"", "multipart/mixed", "a b;c\"d"},
      {"multipart/alternative; charset=us-ascii; boundary=xyz", "multipart/alternative", "xyz"},
      {"multipart/related;boundary=xyz;type=text/html", "multipart/related", "xyz"},
      {"multipart/mixed; name=\"boundary=no\"; BOUNDARY = q", "multipart/mixed", "q"},
      {"text/plain; charset=\"utf-8\"", "text/plain", ""},
      {"text/plain; flag; boundary=", "text/plain", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    // The type comes back in lower case, so callers can compare it directly.
    EXPECT_EQ(tolvex::joiner::media_type(c.content_type), c.type) << c.content_type;
    EXPECT_EQ(tolvex::joiner::header_parameter(c.content_type, "boundary"), c.boundary) << c.content_type;
  }

  using tolvex::joiner::BoundaryLine;
  // The text after the boundary decides: nothing or blanks make a delimiter, "--" with optional
  // blanks a close. "--b=_12" merely begins like the delimiter and must not match, or a boundary
  // that is a prefix of another would split the wrong multipart.
  const std::pair<const char *, BoundaryLine> lines[] = {
      {"--b=_1", BoundaryLine::delimiter}, {"--b=_1  \t", BoundaryLine::delimiter}, {"--b=_1--", BoundaryLine::close},
      {"--b=_1-- ", BoundaryLine::close},  {"--b=_12", BoundaryLine::none},         {"--b=_", BoundaryLine::none},
      {"b=_1", BoundaryLine::none},        {"-- b=_1", BoundaryLine::none},
  };
  for (const auto &[line, kind] : lines) EXPECT_EQ(tolvex::joiner::boundary_line(line, "b=_1"), kind) << line;
}

TEST(MailHeaders, CommentsAndEncodedWords) {
  // Comments nest, and a backslash keeps a ')' from closing one. Parentheses inside quotes are
  // ordinary text. Blanks at the ends of the result go, but those on both sides of a removed
  // comment stay, hence the two spaces after "text/plain".
  const std::pair<const char *, const char *> comments[] = {
      {"base64 (made by a tool)", "base64"},
      {" (first) BASE64", "BASE64"},
      {"text/plain (a (nested) comment) ; charset=\"(not one)\"", "text/plain  ; charset=\"(not one)\""},
      {"x (open \\) still) y", "x  y"},
      {"quoted-printable", "quoted-printable"},
  };
  for (const auto &[value, plain] : comments) EXPECT_EQ(tolvex::joiner::without_comments(value), plain) << value;

  // The literal for "über" is in two pieces because a hex escape takes in as many hex digits as
  // follow, and 'b' and 'e' are hex digits. In the Q form '_' stands for a space. ISO-8859-1 text
  // is turned into UTF-8, so the byte E9 becomes C3 A9, and a language after '*' in the charset is
  // ignored.
  const std::pair<const char *, const char *> subjects[] = {
      {"=?UTF-8?B?w7xiZXI=?=", "\xc3\xbc" "ber"},
      {"=?utf-8?q?caf=C3=A9_au_lait?=", "caf\xc3\xa9 au lait"},
      {"Teil =?utf-8?q?=C3=BC?= x.I01", "Teil \xc3\xbc x.I01"},
      {"=?UTF-8?Q?a?=  \t =?UTF-8?Q?b?= c", "ab c"},  // blanks between encoded words dropped
      {"=?ISO-8859-1?Q?=E9t=E9?=", "\xc3\xa9t\xc3\xa9"},
      {"=?UTF-8*de?Q?x?=", "x"},
      {"=?KOI8-R?B?9MXT1A==?=", "=?KOI8-R?B?9MXT1A==?="},  // unknown charset: kept
      {"=?UTF-8?B?***?=", "=?UTF-8?B?***?="},                // does not decode: kept
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"no =? word ?= here", "no =? word ?= here"},
      {"=?UTF-8?Q?esc=1B?=", "esc\x1b"},
  };
  for (const auto &[value, decoded] : subjects) EXPECT_EQ(tolvex::joiner::decoded_header_text(value), decoded) << value;
}

TEST(MailDecoders, HtmlAsText) {
  // An opening and a closing div, p, tr or table tag each give one line break, so "</div><div>"
  // gives two; td and span give none. An entity needs its ';' to be replaced, and one that is
  // unknown or malformed stays as written. &nbsp; becomes a plain space.
  const std::pair<std::string, std::string> cases[] = {
      {"<div>nusk1 a</div><div>b &amp; c</div>", "\nnusk1 a\n\nb & c\n"},
      {"<p>x<br>y<BR/>z</p>", "\nx\ny\nz\n"},
      {"<span class=\"a>b\">in</span>line", "b\">inline"},  // a quoted '>' ends the tag: no HTML writer leaves one
      {"&lt;&gt;&quot;&apos;&nbsp;&#38;&#x26;&#X3C;", "<>\"' &&<"},
      {"&unknown; &amp &#xZZ; a&b", "&unknown; &amp &#xZZ; a&b"},
      {"&#233;&#x1F600;", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"<table><tr><td>1</td><td>2</td></tr></table>", "\n\n12\n\n"},
      {"text\nlines\n", "text\nlines\n"},
  };
  for (const auto &[html, text] : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, html.size()}) {
      tolvex::joiner::HtmlTextDecoder d;
      std::string out;
      for (std::size_t at = 0; at < html.size(); at += piece) tolvex::joiner::html_text_decode(d, html.substr(at, piece), out);
      // Input can stop where an entity might still be going on, as after "a&b", so the output is
      // compared after this call.
      tolvex::joiner::html_text_finish(d, out);
      EXPECT_EQ(out, text) << html << " in pieces of " << piece;
    }
}

// What a reader handed on: each decoded part with its place.
struct Parts {
  // Pairs of place and decoded bytes, in the order the reader began the parts.
  std::vector<std::pair<std::string, std::string>> parts;
};

// Builds a reader whose sink records into out. The lambdas hold a reference to out and none to r,
// so returning r by value is fine, but out must outlive the reader.
tolvex::joiner::MailReader reader_into(Parts &out) {
  tolvex::joiner::MailReader r;
  r.name = "box";
  r.sink.begin_part = [&out](const std::string &place) { out.parts.push_back({place, ""}); };
  // Appends, since a part's bytes may come in several calls, and copies them out of the view. It
  // relies on begin_part having come first: back() on an empty vector is undefined.
  r.sink.part_bytes = [&out](std::string_view bytes) { out.parts.back().second.append(bytes); };
  r.sink.end_part = [] {};
  return r;
}

// An mbox of three messages, CRLF line ends in the second: folded fields in
// any case, a quoted boundary, multiparts two deep, parts in base64,
// quoted-printable and 7bit, a message inside a message, ">From " quoting,
// a multipart that never closes and one whose boundary never comes.
TEST(MailReader, ReadsAMailboxInBlocksOfEverySize) {
  const std::string mbox =
      "From someone Mon Jan  1 00:00:00 2024\n"
      "subject: first\n"
      "   one\n"
      "MIME-Version: 1.0\n"
      "CONTENT-TYPE: multipart/mixed;\n"
      "\tboundary=\"outer b\"\n"
      "\n"
      "preamble\n"
      "--outer b\n"
      "Content-Type: text/plain\n"
      "\n"
      "> nusk1 the raw text has a line like a volume's\n"
      "--outer b\n"
      "Content-Type: multipart/alternative; Boundary=inner\n"
      "\n"
      "--inner\n"
      "content-transfer-encoding: BASE64\n"
      "\n" +
      base64_of("nusk1 in base64\n") +
      "\n"
      "--inner\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "caf=C3=A9 and a soft=\n"
      " break\n"
      ">From here\n"
      ">>From there\n"
      "--inner--\n"
      "--outer b\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "Subject: inside\n"
      "Content-Transfer-Encoding: base64\n"
      "\n" +
      base64_of("forwarded") +
      "\n"
      "--outer b--\n"
      "epilogue\n"
      "\n"
      "From other Mon Jan  1 00:00:00 2024\r\n"
      "Content-Type: multipart/mixed; boundary=open\r\n"
      "\r\n"
      "--open\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "crlf=\r\n"
      " joined\r\n"
      "\r\n"
      "From third Mon Jan  1 00:00:00 2024\n"
      "Subject: never\n"
      "Content-Type: multipart/mixed; boundary=never\n"
      "\n"
      "--other\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "bm90IGRlY29kZWQ=\n";
  // The text/plain part of message 1 has no transfer encoding and is not handed on. Unfolding
  // takes out the line break but keeps the three blanks, hence "first   one". One '>' is removed
  // from a quoted "From " line, so ">>From there" keeps one. The second '\n' of message 2 is the
  // blank line before "From third".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"box (message 1: first   one)", "nusk1 in base64\n"},
      {"box (message 1: first   one)", "caf\xc3\xa9 and a soft break\nFrom here\n>From there\n"},
      {"box (message 1: first   one)", "forwarded"},
      {"box (message 2)", "crlf joined\n\n"},
  };
  // Blocks of 1 and 5 bytes cut through boundaries, "From " lines and CRLF pairs; the results must
  // not depend on where the cuts fall.
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}, mbox.size()}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    Parts parts;
    tolvex::joiner::MailReader r = reader_into(parts);
    for (std::size_t at = 0; at < mbox.size(); at += block) tolvex::joiner::read_mail(r, std::string_view(mbox).substr(at, block));
    // Message 3 runs to the end of the input, so that its boundary never comes is known for
    // certain only here.
    tolvex::joiner::finish_mail(r);
    EXPECT_EQ(parts.parts, expected);
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "box (message 2): a multipart ends without its closing boundary; its parts were used as "
                           "they came",
                           "box (message 3: never): the boundary of a multipart never comes; its body was read as "
                           "plain text"}));
    // Only the message with a line like a volume's is kept to name places.
    ASSERT_EQ(r.messages.size(), 1u);
    // Offsets count bytes from the start of the mailbox, not of a block. The end is exclusive: it
    // is where the next "From " line begins, so the blank line before that belongs to message 1.
    // The ASSERT before this stops the test rather than index an empty vector.
    EXPECT_EQ(r.messages[0].start, 0u);
    EXPECT_EQ(r.messages[0].end, mbox.find("From other"));
    EXPECT_EQ(r.messages[0].place, "box (message 1: first   one)");
  }
}

// Mail whose parts hid from the reader: fields of more than 64 KiB before
// Content-Type, a forwarded message in base64 (its parts handed on, the
// plain one too), a comment in an encoding's name, an HTML part, an encoded
// Subject; forwarded messages nested deeper than the reader goes.
TEST(MailReader, LongFieldsForwardedMessagesCommentsAndHtml) {
  std::string readers;
  // Makes a single To field: each further address starts on a new line with a blank, which folds
  // it into the field. 4000 addresses come to about 79,000 bytes, well over 64 KiB.
  for (int i = 0; i < 4000; ++i) readers += (i == 0 ? "To: r" : ",\n r") + std::to_string(i) + "@example.org";
  const std::string forwarded =
      "Subject: inner\nContent-Type: multipart/mixed; boundary=in\n\n--in\nContent-Type: text/plain\n\nplain "
      "words\n--in\nContent-Transfer-Encoding: base64\n\n" +
      base64_of("nusk1 inside\n") + "\n--in--\n";
  struct Case {
    const char *what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::string> notes;
  };
  // Built from the inside out: a base64 message is wrapped nine times, each round encoding the
  // whole message so far as the body of a new one.
  std::string nested = "Content-Transfer-Encoding: base64\n\n" + base64_of("deepest", 76) + "\n";
  for (int depth = 0; depth < 9; ++depth)
    nested = "Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" + base64_of(nested, 76) + "\n";
  // Nine places: the message in the mailbox itself and the eight forwarded ones the reader opens
  // inside it. The ninth body is not opened, so its header and its base64 text come out as they
  // stand, with "deepest" still encoded.
  const std::string box9 = "box (message 1) (message 1) (message 1) (message 1) (message 1) (message 1) (message 1) "
                           "(message 1) (message 1)";
  // The HTML result has a break for each div tag, one for the line end in the source and one after
  // "&c", whose line is ended though the input stops there. Places use the decoded Subject, so
  // "w7w=" shows as the letter itself.
  const Case cases[] = {
      {"long fields", readers + "\nSubject: s\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n",
       {{"box (message 1: s)", "hello"}}, {}},
      {"forwarded in base64",
       "Subject: fwd\nContent-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: message/rfc822\n"
       "Content-Transfer-Encoding: base64\n\n" + base64_of(forwarded, 76) + "\n--out--\n",
       {{"box (message 1: fwd) (message 1: inner)", "plain words\n"},
        {"box (message 1: fwd) (message 1: inner)", "nusk1 inside\n"}},
       {}},
      {"a comment", "Content-Transfer-Encoding: Base64 (by a tool)\n\naGVsbG8=\n", {{"box (message 1)", "hello"}}, {}},
      {"HTML", "Content-Type: text/html; charset=utf-8\n\n<div>a &amp; b</div>\n&c", {{"box (message 1)", "\na & b\n\n&c\n"}},
       {}},
      {"encoded subject", "Subject: =?UTF-8?B?w7w=?=\nContent-Transfer-Encoding: base64\n\naGk=\n",
       {{"box (message 1: \xc3\xbc)", "hi"}}, {}},
      {"forwarded nine deep", nested, {{box9, "Content-Transfer-Encoding: base64\n\n" + base64_of("deepest", 76) + "\n"}},
       {box9 + ": part 1: forwarded messages nested more than 8 deep; the innermost was read as plain text"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Parts parts;
    tolvex::joiner::MailReader r = reader_into(parts);
    // Steps of 7 bytes put the cuts at changing places within lines; substr shortens the last one.
    for (std::size_t at = 0; at < c.text.size(); at += 7) tolvex::joiner::read_mail(r, std::string_view(c.text).substr(at, 7));
    tolvex::joiner::finish_mail(r);
    EXPECT_EQ(parts.parts, c.parts);
    EXPECT_EQ(r.notes, c.notes);
  }
}

// Text that is no mail hands nothing on; a single message needs no "From "
// line; a line longer than the reader keeps still decodes whole.
TEST(MailReader, PlainTextSingleMessagesAndLongLines) {
  // Encodes to 40,000 characters, which base64_of puts on one line when given no width.
  const std::string payload = test_support::random_bytes(30000, 9);
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> parts;
  };
  // The first text opens with a line that is no header field, so it isn't taken for mail and the
  // encoding named further down has no effect. In the last one the text doesn't open with a "From
  // " line, so a later one starts no new message; otherwise "aGk=" would be decoded and handed on.
  const Case cases[] = {
      {"nusk1 1/1 n 10\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n", {}},
      {"Content-Transfer-Encoding: base64\n\naGVsbG8=\n", {{"box (message 1)", "hello"}}},
      {"Subject: one line\nContent-Transfer-Encoding: base64\n\n" + base64_of(payload), {{"box (message 1: one line)", payload}}},
      {"Content-Transfer-Encoding: 7bit\n\nFrom a text\n\nFrom b\nContent-Transfer-Encoding: base64\n\naGk=",
       {}},  // a "From " line in a single message is its text
  };
  for (const Case &c : cases) {
    Parts parts;
    tolvex::joiner::MailReader r = reader_into(parts);
    tolvex::joiner::read_mail(r, c.text);
    tolvex::joiner::finish_mail(r);
    EXPECT_EQ(parts.parts, c.parts) << c.text.substr(0, 60);
    // Text that is no mail is passed over silently, and neither a long line nor a "From " line in
    // the body is worth a note.
    EXPECT_TRUE(r.notes.empty());
  }
}

}  // namespace
