// print_option_table PROGRAM: every spelling of every option in the option
// table of PROGRAM (tolvex or tolvex-join), one a line: "-m", "--quiet".
#include <cstdio>
#include <span>
#include <string_view>

#include "programs/join_options.h"
#include "splitter/option_table.h"

namespace {

template <typename Setting>
void print_rows(std::span<const tolvex::OptionRow<Setting>> rows) {
  for (const tolvex::OptionRow<Setting> &row : rows) {
    if (row.letter != '\0') std::printf("-%c\n", row.letter);
    if (!row.long_name.empty()) std::printf("%.*s\n", static_cast<int>(row.long_name.size()), row.long_name.data());
  }
}

}  // namespace

int main(int argc, char **argv) {
  const std::string_view program = argc == 2 ? argv[1] : "";
  if (program == "tolvex") {
    print_rows<tolvex::splitter::CallSetting>(tolvex::splitter::call_options);
  } else if (program == "tolvex-join") {
    print_rows<tolvex::join_program::JoinSetting>(tolvex::join_program::join_options);
  } else {
    std::fputs("usage: print_option_table tolvex|tolvex-join\n", stderr);
    return 2;
  }
  return 0;
}
