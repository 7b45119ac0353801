// tolvex-join on saved mail: volumes cut by the real tolvex, sent as mail
// made by Python's own email and mailbox modules (mbox, .eml, every
// transfer encoding, attachments, nested multiparts, CRLF, broken parts).
#include <gtest/gtest.h>

#include <filesystem>

#include "nusk_helpers.h"

namespace {

using nusk_test::run;
using nusk_test::split_lines;
using test_support::read_file;
using test_support::TempDir;

// Writes mail holding the volume files given: `mail.py KIND OUT VOLUME...`.
// Messages are in the order given, each with the volume's file name as its
// Subject; OUT is a file, or a directory for one .eml a volume.
constexpr const char mail_script[] = R"PY(
import email.message, email.policy, html, mailbox, os, random, sys
from email import encoders
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

kind, out, volumes = sys.argv[1], sys.argv[2], sys.argv[3:]
texts = [open(v).read() for v in volumes]
names = [os.path.basename(v) for v in volumes]

def message(name, text, cte):
    m = email.message.EmailMessage()
    m['From'] = 'sender@example.org'
    m['To'] = 'receiver@example.org'
    m['Subject'] = name
    m.set_content(text, cte=cte)
    return m

def nested(name, text):
    # mixed > alternative > (text, the volume in base64), boundaries quoted
    inner = MIMEMultipart('alternative')
    inner.attach(MIMEText('the volume is attached\n'))
    inner.attach(MIMEApplication(text.encode(), Name=name))
    outer = MIMEMultipart('mixed')
    outer['Subject'] = name
    outer.attach(MIMEText('From the sender:\nhello\n'))
    outer.attach(inner)
    return outer

def write_mbox(messages):
    box = mailbox.mbox(out)
    for m in messages:
        box.add(m)
    box.flush()
    box.close()

def broken_base64(m):
    # A character that is no base64 in the 20th and the 40th line of the body.
    head, body = m.as_string().split('\n\n', 1)
    lines = body.split('\n')
    for k in (20, 40):
        lines[k] = lines[k][:10] + '*' + lines[k][11:]
    return email.message_from_string(head + '\n\n' + '\n'.join(lines))

def never_closed(name, text):
    # The boundary the Content-Type names never comes: the parts use another.
    m = message(name, text, 'base64')
    body = m.get_payload()
    return email.message_from_string(
        'Subject: ' + name + '\nMIME-Version: 1.0\n'
        'Content-Type: multipart/mixed; boundary="never-comes"\n\n'
        '--other\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n' + body + '\n--other--\n')

if kind == 'mbox-7bit':
    write_mbox([message(n, t, '7bit') for n, t in zip(names, texts)])
elif kind in ('eml-quoted-printable', 'eml-base64'):
    cte = kind[4:]
    order = list(range(len(texts)))
    random.Random(7).shuffle(order)
    for place, i in enumerate(order):
        with open(os.path.join(out, 'm%d.eml' % place), 'w') as f:
            f.write(message(names[i], texts[i], cte).as_string())
elif kind == 'attachments':
    m = email.message.EmailMessage()
    m['Subject'] = 'the volumes'
    m.set_content('All volumes attached.\n')
    for n, t in zip(names, texts):
        m.add_attachment(t.encode(), maintype='application', subtype='octet-stream', filename=n)
    with open(out, 'w') as f:
        f.write(m.as_string())
elif kind == 'mbox-nested':
    write_mbox([nested(n, t) for n, t in zip(names, texts)])
elif kind == 'eml-crlf':
    for i, (n, t) in enumerate(zip(names, texts)):
        with open(os.path.join(out, 'm%d.eml' % i), 'wb') as f:
            f.write(message(n, t, 'base64').as_bytes(policy=email.policy.SMTP))
elif kind == 'mbox-broken':
    # volume 2 with bad base64, volume 3 in a multipart whose boundary never
    # comes, the others whole; any volume named twice comes again in 7bit
    messages = []
    for i, (n, t) in enumerate(zip(names, texts)):
        if names.index(n) != i:
            messages.append(message(n, t, '7bit'))
        elif n.endswith('.I02'):
            messages.append(broken_base64(message(n, t, 'base64')))
        elif n.endswith('.I03'):
            messages.append(never_closed(n, t))
        else:
            messages.append(message(n, t, 'base64'))
    write_mbox(messages)
elif kind == 'long-to':
    # A To: list of 80 KiB before the fields that say how the body is sent.
    # Written as text: the email module takes minutes to fold such a list.
    readers = ',\n '.join('reader%d@example.org' % i for i in range(4000))
    with open(out, 'w') as f:
        for n, t in zip(names, texts):
            text = message(n, t, 'base64').as_string()
            f.write('From sender@example.org Mon Jan  1 00:00:00 2024\n' +
                    text.replace('To: receiver@example.org\n', 'To: ' + readers + '\n', 1) + '\n')
elif kind == 'forwarded-base64':
    # Each volume in base64 in a message forwarded as a base64 attachment.
    messages = []
    for n, t in zip(names, texts):
        outer = email.message.EmailMessage()
        outer['Subject'] = 'Fwd: ' + n
        outer.set_content('Forwarded.\n')
        part = MIMEBase('message', 'rfc822')
        part.set_payload(message(n, t, 'base64').as_bytes())
        encoders.encode_base64(part)
        outer.make_mixed()
        outer.attach(part)
        messages.append(outer)
    write_mbox(messages)
elif kind == 'cte-comment':
    messages = []
    for n, t in zip(names, texts):
        text = message(n, t, 'base64').as_string().replace(
            'Content-Transfer-Encoding: base64', 'Content-Transfer-Encoding: BASE64 (made by a tool)', 1)
        messages.append(email.message_from_string(text))
    write_mbox(messages)
elif kind == 'html-only':
    # Lines in tags, with entities, one line of HTML a volume, sent in
    # quoted-printable.
    messages = []
    for n, t in zip(names, texts):
        m = email.message.EmailMessage()
        m['Subject'] = n
        body = '<html><body><p>' + '<br>'.join(html.escape(line) for line in t.split('\n')) + '</p></body></html>'
        m.set_content(body, subtype='html', cte='quoted-printable')
        messages.append(m)
    write_mbox(messages)
elif kind == 'encoded-subjects':
    # Subjects that mail carries as encoded words; the first holds an escape.
    messages = [message('Teil \u00fc ' + n, t, 'base64') for n, t in zip(names, texts)]
    messages[0].replace_header('Subject', '=?UTF-8?Q?esc=1B?= =?UTF-8?B?' +
                               __import__('base64').b64encode(('[' + names[0] + ']').encode()).decode() + '?=')
    write_mbox(messages)
else:
    sys.exit('unknown kind ' + kind)
)PY";

// src.bin in 5 volumes and other.bin in 2, cut by the real tolvex (mode n,
// -m 100 -t 10: 80 data lines in 2 repair blocks a volume); the sources
// themselves are removed.
struct MailSet {
  // The cut volumes stay here, one level above the "mail" directory in which tolvex-join runs. The
  // joiner also looks beside the files it is given, so volumes lying next to the mail could
  // restore the file without the mail being read.
  TempDir dir;
  // Holds the script, the joiner's TMPDIR and its captured output, so that none of these lie among
  // the volumes or the mail.
  TempDir outputs;
  // 5 * 5280 - 100 is 26300 bytes: four volumes of 5280 bytes and a fifth of 5180, so the last
  // volume is not quite full. Kept in memory because the file on disk is removed and the tests
  // compare the restored bytes with this.
  std::string data = test_support::random_bytes(5 * 5280 - 100, 91);
  // 6000 bytes are more than the 5280 one volume takes, so this file needs a second volume, for
  // the remaining 720.
  std::string other = test_support::random_bytes(6000, 92);
  // A constructor cannot use ASSERT_*, so it leaves its result here and each test asserts it
  // before going on.
  bool made = false;
  MailSet() {
    test_support::write_file(dir / "src.bin", data);
    test_support::write_file(dir / "other.bin", other);
    test_support::write_file(outputs / "mail.py", mail_script);
    // One command cuts both files, and the volumes land in dir because the shell changes there
    // first; mail() later names them relative to dir.
    made = run("cd '" + dir.path() + "' && TEMP='" + dir.path() + "' " + nusk_test::bin("tolvex") +
               " -n -m 100 -t 10 src.bin other.bin >/dev/null") == 0;
    // With the sources gone, a restored file can only come from volumes, and a check that a file
    // does not exist cannot be met by a source.
    std::filesystem::remove(dir / "src.bin");
    std::filesystem::remove(dir / "other.bin");
    // Must exist before mail() and join(): the script opens its output files inside it without
    // creating it, and join() changes into it.
    std::filesystem::create_directory(dir / "mail");
    // The joiner's spool goes here; the directory starts empty, so anything found in it after a
    // run was left by that run.
    std::filesystem::create_directory(outputs / "tmp");
  }
  // Makes mail of `kind` at OUT (relative to dir) from the volumes named.
  bool mail(const std::string &kind, const std::string &out, const std::string &volumes) const {
    // `volumes` is put in unquoted so that the shell splits it at the spaces into one argument a
    // volume. A name given twice reaches the script twice, which is how a second copy of a volume
    // is asked for. False when the script fails, as on an unknown kind.
    return run("cd '" + dir.path() + "' && python3 '" + (outputs / "mail.py") + "' " + kind + " " + out + " " +
               volumes) == 0;
  }
  // Runs tolvex-join in dir/mail with TMPDIR in outputs; its exit status.
  int join(const std::string &arguments) const {
    // `arguments` is left for the shell to split too, so a caller with unusual characters quotes
    // them itself. Both redirections truncate their files, so out() and err() speak of the latest
    // run only; read them before the next join().
    return run("cd '" + (dir / "mail") + "' && TMPDIR='" + (outputs / "tmp") + "' " + nusk_test::bin("tolvex-join") +
               " " + arguments + " >'" + (outputs / "out") + "' 2>'" + (outputs / "err") + "'");
  }
  std::string out() const { return read_file(outputs / "out"); }
  std::string err() const { return read_file(outputs / "err"); }
};

// In volume order, which is also the order of the messages: in a mailbox made from this list
// alone, volume 3 is message 3.
constexpr const char all_src[] = "src.bin.I01 src.bin.I02 src.bin.I03 src.bin.I04 src.bin.I05";

// Every kind of mail gives the file back, verified, from the mail alone;
// what was malformed is noted; the spool is gone afterwards.
TEST(JoinMail, RestoresFromEveryKindOfMail) {
  // One kind of mail and what the joiner must make of it; a kind may come twice with different
  // volumes and so a different result.
  struct Case {
    const char *kind;
    // A file for the mailbox kinds and for "attachments", but the directory itself for the eml
    // kinds, which write m0.eml, m1.eml and so on into it.
    const char *out;        // what the script writes, in dir
    const char *arguments;  // of tolvex-join, in dir/mail
    // The volumes to send, in message order, relative to dir.
    std::string volumes;
    // The exit status: 0 when the file is restored, 1 when a volume is missing and nothing is
    // written.
    int status;
    // Each must equal a whole line, prefix included; other lines may stand around them, and an
    // empty list asks nothing of standard error.
    std::vector<std::string> err_has;  // lines standard error holds
  };
  // The script sends a repeated name whole in 7bit, so the sixth message makes good the volume 3
  // that message 3 hides.
  const std::string two_copies_of_3 = std::string(all_src) + " src.bin.I03";
  // The quoted-printable and base64 eml kinds shuffle the volumes over the files, so the number in
  // m0.eml is no volume number, and the joiner has to order the volumes by what they say of
  // themselves. The two mbox-broken rows differ only in the extra copy of volume 3: the damage to
  // volume 2 alone is repaired, while a volume missing altogether ends the join with 1.
  const Case cases[] = {
      {"mbox-7bit", "mail/inbox.mbox", "inbox.mbox", all_src, 0, {}},
      {"eml-quoted-printable", "mail", "m0.eml m1.eml m2.eml m3.eml m4.eml", all_src, 0, {}},
      {"eml-base64", "mail", "m3.eml m1.eml m4.eml m0.eml m2.eml", all_src, 0, {}},
      {"attachments", "mail/all.eml", "all.eml", all_src, 0, {}},
      {"mbox-nested", "mail/inbox.mbox", "inbox.mbox", all_src, 0, {}},
      {"eml-crlf", "mail", "m0.eml m1.eml m2.eml m3.eml m4.eml", all_src, 0, {}},
      // Volume 3 only behind a boundary that never comes: missing, and said so.
      {"mbox-broken",
       "mail/inbox.mbox",
       "inbox.mbox",
       all_src,
       1,
       {"tolvex-join: inbox.mbox (message 2: src.bin.I02): part 1: its base64 is damaged in 2 places; what decodes "
        "around the damage is used",
        "tolvex-join: inbox.mbox (message 3: src.bin.I03): the boundary of a multipart never comes; its body was read "
        "as plain text",
        "tolvex-join: volume 3 of 5 is missing", "tolvex-join: nothing was written"}},
      // Mail that hid its volumes: fields of 80 KiB before Content-Type, a
      // forwarded message in base64, a comment in an encoding's name, HTML.
      {"long-to", "mail/inbox.mbox", "inbox.mbox", all_src, 0, {}},
      {"forwarded-base64", "mail/inbox.mbox", "inbox.mbox", all_src, 0, {}},
      {"cte-comment", "mail/inbox.mbox", "inbox.mbox", all_src, 0, {}},
      {"html-only", "mail/inbox.mbox", "inbox.mbox", all_src, 0, {}},
      // The same with a whole copy of volume 3 in a later message.
      {"mbox-broken",
       "mail/inbox.mbox",
       "inbox.mbox",
       two_copies_of_3,
       0,
       {"tolvex-join: inbox.mbox (message 3: src.bin.I03): the boundary of a multipart never comes; its body was read "
        "as plain text"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.volumes);
    // A new set for each case, so that neither mail nor a src.bin restored by an earlier case can
    // satisfy this one.
    MailSet set;
    ASSERT_TRUE(set.made);
    ASSERT_TRUE(set.mail(c.kind, c.out, c.volumes));
    EXPECT_EQ(set.join(c.arguments), c.status) << set.err();
    const std::vector<std::string> err = split_lines(set.err());
    for (const std::string &line : c.err_has)
      EXPECT_NE(std::find(err.begin(), err.end(), line), err.end()) << line << "\n" << set.err();
    // On success the bytes are compared as well as the message. The check on rebuilt lines works
    // both ways: mbox-broken must report them, and the other kinds must not, since their mail
    // carries every line whole. The std::string there makes it a comparison of text, not of
    // pointers.
    if (c.status == 0) {
      EXPECT_TRUE(nusk_test::same_bytes(read_file(set.dir / "mail/src.bin"), set.data));
      EXPECT_NE(set.out().find("src.bin restored: "), std::string::npos);
      // The damaged base64 cost lines that were rebuilt.
      EXPECT_EQ(set.out().find("damaged lines rebuilt") != std::string::npos, c.kind == std::string("mbox-broken"));
    } else {
      // A failed join must not leave a partial file under the real name.
      EXPECT_FALSE(test_support::exists(set.dir / "mail/src.bin"));
    }
    // Checked after failed joins too, so the spool has to be removed on both ways out.
    EXPECT_TRUE(std::filesystem::is_empty(set.outputs / "tmp")) << "a spool was left";
  }
}

// --list names each volume's message; --set chooses among the sets a
// mailbox holds, by what --list shows.
TEST(JoinMail, ListNamesMessagesAndSetChoosesTheFile) {
  MailSet set;
  ASSERT_TRUE(set.made);
  // The volumes of other.bin go first, so they are messages 1 and 2 and those of src.bin are
  // messages 3 to 7. The expected lines below rest on this order.
  ASSERT_TRUE(set.mail("mbox-nested", "mail/inbox.mbox", std::string("other.bin.I01 other.bin.I02 ") + all_src));
  // A set is named by the file's length and its CRC-32 in eight hex digits, so this one starts
  // with "26300:". It is worked out from the source bytes, not taken from the joiner's output.
  const std::string src_set = std::to_string(set.data.size()) + ":" + nusk::hex_text(nusk_test::crc32_of(set.data), 8);
  const std::string other_set =
      std::to_string(set.other.size()) + ":" + nusk::hex_text(nusk_test::crc32_of(set.other), 8);

  // Without --set the first volume found decides: other.bin.
  EXPECT_EQ(set.join("--list inbox.mbox"), 0) << set.err();
  std::vector<std::string> out = split_lines(set.out());
  // Stops the test before out[3] is read from a shorter list.
  ASSERT_GE(out.size(), 4u) << set.out();
  EXPECT_EQ(out[0], "other.bin: 6000 bytes in 2 volumes (set " + other_set + ")");
  EXPECT_EQ(out[1], "verified by SHA-256 " + std::string(tolvex::sha256_hex(nusk_test::sha256_of(set.other)).data()) +
                        ", which its volumes carry");
  EXPECT_EQ(out[2], "volume 1 of 2: inbox.mbox (message 1: other.bin.I01): complete");
  EXPECT_EQ(out[3], "volume 2 of 2: inbox.mbox (message 2: other.bin.I02): complete");
  // Sets that were not chosen come last, with the very option that would choose them; the next run
  // uses that option.
  EXPECT_EQ(out.back(), "other set " + src_set + ": src.bin, 5 of 5 volumes found (choose it with --set " + src_set + ")");

  EXPECT_EQ(set.join("--list --set " + src_set + " inbox.mbox"), 0) << set.err();
  out = split_lines(set.out());
  // The exact count fixes the places used below: the volumes stand at out[2] to out[6], the
  // summary at out[7], the two foreign volumes at out[8] and out[9].
  ASSERT_EQ(out.size(), 11u) << set.out();  // title, digest, 5 volumes, summary, 2 foreign, 1 other set
  EXPECT_EQ(out[0], "src.bin: " + std::to_string(set.data.size()) + " bytes in 5 volumes (set " + src_set + ")");
  // Volume 3 stands at out[4], after the title, the digest and two volumes; its message is 5
  // because two messages of other.bin come before those of src.bin.
  EXPECT_EQ(out[4], "volume 3 of 5: inbox.mbox (message 5: src.bin.I03): complete");
  EXPECT_EQ(out[7], "all 5 volumes present, the file can be restored");
  EXPECT_EQ(out.back(), "other set " + other_set + ": other.bin, 2 of 2 volumes found (choose it with --set " +
                            other_set + ")");

  // Here --set is joined to its value by "=", where the run above gave the value as a separate
  // argument; both forms must work.
  EXPECT_EQ(set.join("-q --set=" + src_set + " inbox.mbox"), 0) << set.err();
  EXPECT_TRUE(nusk_test::same_bytes(read_file(set.dir / "mail/src.bin"), set.data));
  // Has to come before the next join, which writes other.bin into this same directory.
  EXPECT_FALSE(test_support::exists(set.dir / "mail/other.bin"));
  // Without --set the first volume found decides for restoring as it does for --list, so this run
  // gives other.bin.
  EXPECT_EQ(set.join("-q inbox.mbox"), 0) << set.err();
  EXPECT_TRUE(nusk_test::same_bytes(read_file(set.dir / "mail/other.bin"), set.other));

  // Encoded subjects are shown decoded, and escaped as any name is.
  ASSERT_TRUE(set.mail("encoded-subjects", "mail/coded.mbox", "other.bin.I01 other.bin.I02"));
  EXPECT_EQ(set.join("--list coded.mbox"), 0) << set.err();
  out = split_lines(set.out());
  ASSERT_GE(out.size(), 4u) << set.out();
  // The subject is two encoded words, "esc" with the byte 1B and then "[other.bin.I01]" in base64.
  // The space between adjacent encoded words is dropped on decoding, so the escape byte and the
  // "[" meet; the listing must show that byte as the four characters \x1B and not send it to a
  // terminal.
  EXPECT_EQ(out[2], "volume 1 of 2: coded.mbox (message 1: esc\\x1B[other.bin.I01]): complete");
  // The letter outside ASCII is printable and is shown as it is, unlike the control byte above.
  EXPECT_EQ(out[3], "volume 2 of 2: coded.mbox (message 2: Teil \u00fc other.bin.I02): complete");

  // The length is that of other.bin but the CRC is not, so both parts have to match. A CRC of
  // fewer than eight digits is accepted and shown padded with zeros; the status is 1, as the
  // option itself is well formed.
  EXPECT_EQ(set.join("--set 6000:0 inbox.mbox"), 1);
  EXPECT_NE(set.err().find("tolvex-join: no volume of the set 6000:00000000 was found\n"), std::string::npos)
      << set.err();
  // In turn: no colon, no CRC, no length, nine CRC digits, a length that is no number, and a CRC
  // digit that is not hex.
  for (const char *wrong : {"6000", "6000:", ":1A", "6000:123456789", "x:1A", "6000:1G"}) {
    // Status 2 marks a malformed option, apart from the 1 of a well-formed set that is not found.
    EXPECT_EQ(set.join(std::string("--set '") + wrong + "' inbox.mbox"), 2) << wrong;
    // rfind from position 0 tests for a prefix: the complaint must be the first thing on standard
    // error.
    EXPECT_EQ(set.err().rfind("tolvex-join: --set ", 0), 0u) << wrong;
  }
}

}  // namespace
