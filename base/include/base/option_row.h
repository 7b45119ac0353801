// One row of a program's option table: its letter, its long name, whether
// it takes a value and which, the range of a number, and the setting it
// changes.  Every reader of a command line walks its program's table, so an
// option is one new row plus the code that uses its value; the --help text,
// the manual page and the shell completion are held to the table by a test.
#ifndef TOLVEX_OPTION_ROW_H
#define TOLVEX_OPTION_ROW_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvex {

// What follows an option: nothing, a decimal number within the row's range,
// a count within the range or a percentage ("30%"), or a text (a name).
enum class OptionValue { none, number, count_or_percent, text };

template <typename Setting>
struct OptionRow {
  char letter;                 // '\0': a long name only
  std::string_view long_name;  // "--quiet"; empty: a letter only
  OptionValue value;
  std::uint32_t low;           // a number's range, both ends included
  std::uint32_t high;
  Setting sets;                // what the option changes
};

// The row of a letter (never of '\0'), or null.
template <typename Setting>
constexpr const OptionRow<Setting> *row_of_letter(std::span<const OptionRow<Setting>> rows, char letter) {
  for (const OptionRow<Setting> &row : rows)
    if (row.letter != '\0' && row.letter == letter) return &row;
  return nullptr;
}

// The row of a long name ("--quiet"), or null.
template <typename Setting>
constexpr const OptionRow<Setting> *row_of_name(std::span<const OptionRow<Setting>> rows, std::string_view name) {
  for (const OptionRow<Setting> &row : rows)
    if (!row.long_name.empty() && row.long_name == name) return &row;
  return nullptr;
}

// True when no letter and no long name has two rows.  Values alone are
// compared: a sanitizer's build takes no pointer comparison as a constant.
template <typename Setting>
constexpr bool spellings_distinct(std::span<const OptionRow<Setting>> rows) {
  for (std::size_t k = 0; k < rows.size(); ++k)
    for (std::size_t later = k + 1; later < rows.size(); ++later) {
      if (rows[k].letter != '\0' && rows[later].letter == rows[k].letter) return false;
      if (!rows[k].long_name.empty() && rows[later].long_name == rows[k].long_name) return false;
    }
  return true;
}

}  // namespace tolvex

#endif
