/*
 * Turns the command line into Options, or into a status that ends the run. parse_options walks the
 * words once from left to right, looks each option up in join_options, and passes the row found
 * with its value to apply_option, which sets a field or prints help or the version. The first
 * non-zero status stops the walk and goes straight back to the caller. Conflicts between options
 * and a missing volume are looked for only after the last word, so the order of options does not
 * matter for them.
 */
#include "join_options.h"

#include <charconv>
#include <cstdio>

#include "base/display_name.h"

namespace tolvex::join_program {
namespace {

// Written by hand rather than built from join_options, so a new row there needs its lines here
// too, and the exit statuses at the end must agree with the constants in join_options.h. It is
// printed with fputs, so a percent sign in it stands for itself.
constexpr const char usage_text[] =
    "usage: tolvex-join [-o OUT] [-f] [-q] [--set LENGTH:CRC32] [--check | --list] [--sha256] VOLUME...\n"
    "Restores a file from its nusk volumes (name.I01, name.I02, ...), also\n"
    "from saved mail holding them: an mbox file, .eml messages, MIME parts\n"
    "in quoted-printable or base64 (decoded parts are kept in a private file\n"
    "in the temporary directory while the join runs).\n"
    "  -o OUT, --output=OUT  write the file to OUT (\"-\": standard output)\n"
    "          instead of its stored name in the current directory (a name that\n"
    "          begins with a dot or holds controls is never used unasked; a file\n"
    "          cut from standard input is named after its volume file,\n"
    "          backup.tar.I01 giving backup.tar); the file is written by a\n"
    "          temporary name, flushed to disk and renamed only once verified.\n"
    "          With -o - each volume goes out once verified by its own checks,\n"
    "          and the exit status is 1 when the whole file's length, CRCs or\n"
    "          SHA-256 then fail\n"
    "  -f, --force  replace an existing regular file.  Never, even with -f, is\n"
    "          a text being read written over, nor a device, FIFO or directory;\n"
    "          without -f a file made under the name while the join runs is\n"
    "          left as it is and the restored one kept under a name told\n"
    "  -q, --quiet  no progress line and no summary line; problems are\n"
    "          still told on standard error\n"
    "  --check  read, repair and verify every volume and the whole file but\n"
    "          write nothing (-o and -f are ignored); exit status 0 only when\n"
    "          the file would be restored\n"
    "  --list  tell, for every volume of the set, where it was found and\n"
    "          whether it is complete, repairable, damaged beyond repair or\n"
    "          missing; writes nothing; exit status 0 once listed, 1 when no\n"
    "          volume was found\n"
    "  --sha256  print the restored file's SHA-256 as sha256sum does (HEX  FILE,\n"
    "          on standard error with -o -), even with -q; with --list the one\n"
    "          the set's volumes carry.  Compare it with the sender's\n"
    "          tolvex --sha256 over another channel: the CRCs find damage, the\n"
    "          SHA-256 the volumes carry finds a forged volume, and only another\n"
    "          channel finds a set whose every volume was forged\n"
    "  --set LENGTH:CRC32  restore the set of this length and CRC-32 (as\n"
    "          --list shows them, e.g. --set 26300:1A2B3C4D) when the texts hold\n"
    "          volumes of several files; without it the first volume found\n"
    "          decides\n"
    "  -h, --help  this text;  -V, --version  the program's version\n"
    "Letters may be grouped (-fq); -o takes the rest of its word or the next.\n"
    "On a terminal a progress line on standard error shows how far the\n"
    "restore has come.\n"
    "A VOLUME of \"-\" is standard input (copied to a private file in the\n"
    "temporary directory while it is read); one text may hold several volumes.\n"
    "The temporary directory is $TEMP, else $TMP, else $TMPDIR, else the\n"
    "user's own /tmp/tolvex-UID.\n"
    "Given one volume, data or recovery (name.R01), the others are looked\n"
    "for beside it; recovery volumes alone, any N of them, restore a file of\n"
    "N data volumes.  Files whose\n"
    "names begin with .tolvex-part- (left by an interrupted write) are never\n"
    "read nor written.  Only regular files are taken from beside a volume,\n"
    "and each text is read once however its volumes are named.\n"
    "Exit status: 0 restored and verified, 1 the volumes do not give the file\n"
    "back, 2 wrong usage, 3 the file could not be written.\n";

// "LENGTH:CRC32": a decimal length and 1 to 8 hex digits.
bool parse_set(const std::string &text, Options &options) {
  const std::size_t colon = text.find(':');
  // Refuses a text without a colon, an empty length, or more than 8 characters after the colon.
  // For "26300:1A2B3C4D" the colon is at 5 and the size is 14, so 14 - 5 - 1 = 8 passes; a ninth
  // digit is refused even when it is a leading zero.
  if (colon == std::string::npos || colon == 0 || text.size() - colon - 1 > 8) return false;
  const char *end = text.data() + text.size();
  // from_chars skips no spaces and takes no plus sign, and a length above 4294967295 comes back as
  // an error instead of wrapping.
  const auto length = std::from_chars(text.data(), text.data() + colon, options.set_length);
  // Hex digits of either case are taken, but no 0x prefix: reading "0x1A" stops at the x, short of
  // the end.
  const auto crc = std::from_chars(text.data() + colon + 1, end, options.set_crc32, 16);
  // Both numbers must use up their whole part, so "263z:1A" fails because the length stops before
  // the colon. The length and CRC fields may already be written when this is false; set_chosen
  // tells whether they count.
  options.set_chosen = length.ptr == text.data() + colon && length.ec == std::errc() && crc.ptr == end &&
                       crc.ec == std::errc() && colon + 1 < text.size();
  return options.set_chosen;
}

// A usage error: one line that says what is wrong, and where to read more.
int usage_error(const std::string &what) {
  // Returns the status so that a caller can report and leave in one statement.
  std::fprintf(stderr, "tolvex-join: %s\nTry 'tolvex-join --help' for more information.\n", what.c_str());
  return exit_usage;
}

using JoinOption = OptionRow<JoinSetting>;

// One option with its value: 0 to go on, -1 when --help or --version ended
// the run, else the exit status.
int apply_option(const JoinOption &option, const std::string &value, Options &options) {
  switch (option.sets) {
    // -1 lies outside the exit statuses 0 to 3, so the caller can tell a finished run from a usage
    // error. Words after --help are not looked at, while a mistake before it is still reported.
    case JoinSetting::help: std::fputs(usage_text, stdout); return -1;
    case JoinSetting::version: std::printf("tolvex-join %s\n", TOLVEX_VERSION); return -1;
    case JoinSetting::force: options.force = true; break;
    case JoinSetting::quiet: options.quiet = true; break;
    case JoinSetting::check: options.check = true; break;
    case JoinSetting::list: options.list = true; break;
    case JoinSetting::sha256: options.sha256 = true; break;
    // A repeated option overwrites the earlier value, so the last -o counts.
    case JoinSetting::output: options.output = value; break;
    case JoinSetting::set:
      if (!parse_set(value, options))
        return usage_error("--set " + shown(value) +
                           ": give the set's length and CRC-32 as --list shows them, LENGTH:CRC32");
      break;
  }
  return 0;
}

}  // namespace

std::string shown(const std::string &name) { return display_name(name); }

// 0 to go on, -1 when --help or --version ended the run, else the exit
// status.  Letters may be grouped (-fq); -o takes the rest of its word or
// the next word as its value (-oOUT, -o OUT, -fo OUT), a long option the
// text after '=' or the next word (--output=OUT, --output OUT).
int parse_options(int argc, char **argv, Options &options) {
  // Set by "--"; from then on even a word such as "-f" is taken as a volume name.
  bool only_names = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // A lone "-" is kept as a volume, meaning standard input, and must be caught here before the
    // dash makes it look like an option.
    if (only_names || word == "-" || word.empty() || word[0] != '-') {
      options.volumes.push_back(word);
      continue;
    }
    // Tested before the prefix below, which "--" would also match and then be looked up as an
    // option name.
    if (word == "--") {
      only_names = true;
      continue;
    }
    if (word.compare(0, 2, "--") == 0) {
      // Only the first '=' splits the word, so a value may hold more of them.
      // "--set=26300:1A2B3C4D" splits at 5 into "--set" and the value; without '=' substr takes
      // the whole word.
      const std::size_t equals = word.find('=');
      const std::string option = word.substr(0, equals);
      const JoinOption *row = row_of_name<JoinSetting>(join_options, option);
      if (row == nullptr) return usage_error("unknown option " + shown(option));
      const bool takes_value = row->value != OptionValue::none;
      // Looks for the '=' itself, so "--force=" is refused although nothing follows it.
      if (!takes_value && equals != std::string::npos)
        return usage_error("option " + shown(option) + " takes no value");
      std::string value;
      if (takes_value) {
        if (equals != std::string::npos)
          value = word.substr(equals + 1);
        else if (i + 1 < argc)
          value = argv[++i];
        // Covers "--output=", an option that is the last word, and an empty word given as the
        // value.
        if (value.empty()) return usage_error("option " + option + " needs a value");
      }
      if (const int status = apply_option(*row, value, options); status != 0) return status;
      continue;
    }
    // In "-fqoOUT" k = 1 sets force, k = 2 sets quiet, and k = 3 finds o, whose value is the text
    // from 4 on, "OUT".
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      // Rows without a letter hold '\0', which cannot match here because a word made from a C
      // string contains none.
      const JoinOption *row = row_of_letter<JoinSetting>(join_options, letter);
      if (row == nullptr) return usage_error("unknown option " + shown(std::string("-") + letter));
      const bool takes_value = row->value != OptionValue::none;
      std::string value;
      if (takes_value) {
        // The rest of the word goes before the next word, and an '=' is not special here: "-o=OUT"
        // names the file "=OUT".
        value = k + 1 < word.size() ? word.substr(k + 1) : i + 1 < argc ? argv[++i] : "";
        if (value.empty()) return usage_error(std::string("option -") + letter + " needs a value");
      }
      if (const int status = apply_option(*row, value, options); status != 0) return status;
      if (takes_value) break;  // the value took the rest of the word
    }
  }
  if (options.check && options.list) return usage_error("give --check or --list, not both");
  // --help and --version have returned before this, so they need no volume.
  if (options.volumes.empty()) return usage_error("no volume named");
  return 0;
}

}  // namespace tolvex::join_program
