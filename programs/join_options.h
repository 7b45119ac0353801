// tolvex-join's command: its options, its exit statuses, and how a name
// from outside is shown in its messages.
#ifndef TOLVEX_JOIN_OPTIONS_H
#define TOLVEX_JOIN_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/option_row.h"

namespace tolvex::join_program {

inline constexpr int exit_restored = 0;
inline constexpr int exit_not_restored = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_not_written = 3;

// A name from outside (given or stored) as it may be printed.
std::string shown(const std::string &name);

struct Options {
  std::string output;  // empty: the file's own name
  bool force = false;
  bool quiet = false;
  bool check = false;  // verify only
  bool list = false;   // tell what each volume is
  bool sha256 = false;  // print the file's SHA-256 as sha256sum does
  bool set_chosen = false;
  std::uint32_t set_length = 0, set_crc32 = 0;
  std::vector<std::string> volumes;
};

// What an option of tolvex-join sets.
enum class JoinSetting { help, version, force, quiet, check, list, output, set, sha256 };

// The options by their long names; a letter, where there is one, stands for
// the long option beside it.
inline constexpr OptionRow<JoinSetting> join_options[] = {
    {'h', "--help", OptionValue::none, 0, 0, JoinSetting::help},
    {'V', "--version", OptionValue::none, 0, 0, JoinSetting::version},
    {'f', "--force", OptionValue::none, 0, 0, JoinSetting::force},
    {'q', "--quiet", OptionValue::none, 0, 0, JoinSetting::quiet},
    {'\0', "--check", OptionValue::none, 0, 0, JoinSetting::check},
    {'\0', "--list", OptionValue::none, 0, 0, JoinSetting::list},
    {'o', "--output", OptionValue::text, 0, 0, JoinSetting::output},
    {'\0', "--set", OptionValue::text, 0, 0, JoinSetting::set},  // LENGTH:CRC32
    {'\0', "--sha256", OptionValue::none, 0, 0, JoinSetting::sha256},
};
static_assert(spellings_distinct<JoinSetting>(join_options));

// 0 to go on, -1 when --help or --version ended the run, else the exit
// status.  Letters may be grouped (-fq); -o takes the rest of its word or
// the next word as its value (-oOUT, -o OUT, -fo OUT), a long option the
// text after '=' or the next word (--output=OUT, --output OUT).
int parse_options(int argc, char **argv, Options &options);

}  // namespace tolvex::join_program

#endif
