// The splitter's options, one table for both readers: a person's command
// line (command_line.cpp, strict: a value out of its range refuses the
// command) and a call's words (run_driver.cpp, lenient: a number is taken
// as parse_number reads it, and any letter the table lacks ends the call
// after the usage text).
#ifndef TOLVEX_OPTION_TABLE_H
#define TOLVEX_OPTION_TABLE_H

#include <cstdint>
#include <span>

#include "base/option_row.h"
#include "base/volume_rules.h"
#include "volume_plan.h"

namespace tolvex::splitter {

// What an option sets.  The call's own settings (RunSettings) come first;
// the program's (its command, read once before the walks) follow.
enum class CallSetting {
  mode,              // -7, -8, -n, -s: the letter itself
  no_repair_lines,   // -i
  append_on,         // -a
  append_off,        // -d
  lines_per_volume,  // -m
  check_interval,    // -t
  tag_byte,          // -O
  output_name,       // -o
  temp_name,         // -T
  recovery,          // -r
  // The program's own: a call's words never hold them.
  help,              // -h, --help
  version,           // -V, --version
  quiet,             // -q, --quiet
  force,             // --force
  sha256,            // --sha256
};

constexpr bool is_program_setting(CallSetting setting) { return setting >= CallSetting::help; }

using CallOption = OptionRow<CallSetting>;

// A call's letters are matched exactly by byte value: -o and -O, -t and -T
// are different options.  -m is never below the fewest lines a volume has
// (the lenient reader raises a smaller value to it); -t 0 and 1 leave no
// room for data; -O is one byte; -r counts up to the recovery volumes a set
// of two data volumes may have.
inline constexpr CallOption call_options[] = {
    {'7', {}, OptionValue::none, 0, 0, CallSetting::mode},
    {'8', {}, OptionValue::none, 0, 0, CallSetting::mode},
    {'n', {}, OptionValue::none, 0, 0, CallSetting::mode},
    {'s', {}, OptionValue::none, 0, 0, CallSetting::mode},
    {'i', {}, OptionValue::none, 0, 0, CallSetting::no_repair_lines},
    {'a', {}, OptionValue::none, 0, 0, CallSetting::append_on},
    {'d', {}, OptionValue::none, 0, 0, CallSetting::append_off},
    {'m', {}, OptionValue::number, min_lines_per_volume, UINT32_MAX, CallSetting::lines_per_volume},
    {'t', {}, OptionValue::number, 2, UINT32_MAX, CallSetting::check_interval},
    {'O', {}, OptionValue::number, 0, 255, CallSetting::tag_byte},
    {'o', {}, OptionValue::text, 0, 0, CallSetting::output_name},
    {'T', {}, OptionValue::text, 0, 0, CallSetting::temp_name},
    {'r', {}, OptionValue::count_or_percent, 0, max_recovery_volumes, CallSetting::recovery},
    {'h', "--help", OptionValue::none, 0, 0, CallSetting::help},
    {'V', "--version", OptionValue::none, 0, 0, CallSetting::version},
    {'q', "--quiet", OptionValue::none, 0, 0, CallSetting::quiet},
    {'\0', "--force", OptionValue::none, 0, 0, CallSetting::force},
    {'\0', "--sha256", OptionValue::none, 0, 0, CallSetting::sha256},
};

constexpr const CallOption *call_option_of_letter(char letter) {
  return row_of_letter<CallSetting>(call_options, letter);
}

// The grammar both readers know: a value follows a letter, never a long
// name; no letter or long name has two rows; the mode rows are the encoding
// modes the volumes know.  (Values only, no pointers compared: a sanitizer's
// build does not take those as constants.)
constexpr bool rows_fit_the_readers() {
  const std::span<const CallOption> rows = call_options;
  if (!spellings_distinct(rows)) return false;
  for (const CallOption &row : rows) {
    if (row.value != OptionValue::none && (row.letter == '\0' || !row.long_name.empty())) return false;
    if ((row.sets == CallSetting::mode) != (row.letter != '\0' && is_mode(row.letter))) return false;
  }
  for (int byte = 0; byte < 256; ++byte) {
    const char letter = static_cast<char>(byte);
    bool has_row = false;
    for (const CallOption &row : rows) has_row = has_row || (row.letter == letter && letter != '\0');
    if (is_mode(letter) && !has_row) return false;
  }
  return true;
}
static_assert(rows_fit_the_readers());

}  // namespace tolvex::splitter

#endif
