#include "command_line.h"

#include <cstring>
#include <string>
#include <vector>

#include "option_table.h"
#include "run_driver.h"

namespace tolvex::splitter {
namespace {

// What reading stopped at: a refusal, or the program's --help or --version.
enum class Reading { go_on, refused, help, version };

struct CommandLine {
  ProgramCommand command;
  bool force = false;      // --force
  bool mode_given = false;
  std::size_t files = 0;   // source words
  std::vector<int> option_like_files;  // where a file after "--" begins with '-'
  std::string refusal;     // the line of a refused command
};

Reading refuse(CommandLine &line, std::string what) {
  line.refusal = std::move(what);
  return Reading::refused;
}

// A plain decimal number from `low` to `high`.
Reading check_number(CommandLine &line, char letter, const std::string &value, std::uint32_t low,
                     std::uint32_t high) {
  const std::string option = std::string("-") + letter;
  std::uint64_t number = 0;
  bool plain = !value.empty();
  for (const char c : value) {
    if (c < '0' || c > '9') plain = false;
    if (plain && number <= high) number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!plain) return refuse(line, option + ": invalid number '" + value + "'");
  if (number < low || number > high)
    return refuse(line, option + ": " + value + " is out of range (" + std::to_string(low) + " to " +
                            std::to_string(high) + ")");
  return Reading::go_on;
}

// -r COUNT (0 to the row's most: a set has two data volumes or more, 256
// volumes in all) or -r PERCENT% (0% to 100% of the data volumes).
Reading check_recovery(CommandLine &line, const CallOption &option, const std::string &value) {
  if (!value.empty() && value.back() == '%') {
    const std::string digits = value.substr(0, value.size() - 1);
    if (check_number(line, option.letter, digits, 0, 100) == Reading::go_on) return Reading::go_on;
    const bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    return refuse(line, std::string("-") + option.letter + ": " +
                            (plain ? value + " is out of range (0% to 100%)" : "invalid number '" + value + "'"));
  }
  return check_number(line, option.letter, value, option.low, option.high);
}

// Takes an option: checks a value against its row, and notes what the
// command asks of the program.
Reading take_option(CommandLine &line, const CallOption &option, const std::string &value) {
  switch (option.value) {
    case OptionValue::number: return check_number(line, option.letter, value, option.low, option.high);
    case OptionValue::count_or_percent: return check_recovery(line, option, value);
    case OptionValue::none:
    case OptionValue::text: break;
  }
  switch (option.sets) {
    case CallSetting::help: return Reading::help;
    case CallSetting::version: return Reading::version;
    case CallSetting::quiet: line.command.quiet = true; break;
    case CallSetting::force: line.force = true; break;
    case CallSetting::sha256: line.command.sha256 = true; break;
    case CallSetting::mode: line.mode_given = true; break;
    case CallSetting::output_name: line.command.volumes_to_output = line.command.volumes_to_output || value == "-"; break;
    case CallSetting::temp_name: line.command.names_temp_file = true; break;
    // The call's walks set these.
    case CallSetting::no_repair_lines:
    case CallSetting::append_on:
    case CallSetting::append_off:
    case CallSetting::lines_per_volume:
    case CallSetting::check_interval:
    case CallSetting::tag_byte:
    case CallSetting::recovery: break;
  }
  return Reading::go_on;
}

// Reads the option group words[i]: the program's letters and the call's; a
// value letter takes the rest of the word or the next word.
Reading read_group(CommandLine &line, int count, char **words, int &i) {
  const std::string word = words[i];
  for (std::size_t k = 1; k < word.size(); ++k) {
    const char letter = word[k];
    const CallOption *option = call_option_of_letter(letter);
    if (option == nullptr) return refuse(line, "unknown option -" + std::string(1, letter));
    if (option->value == OptionValue::none) {
      if (const Reading taken = take_option(line, *option, {}); taken != Reading::go_on) return taken;
      continue;
    }
    const bool value_in_word = k + 1 < word.size();
    if (!value_in_word && i + 1 >= count) return refuse(line, std::string("option -") + letter + " needs a value");
    return take_option(line, *option, value_in_word ? word.substr(k + 1) : std::string(words[++i]));
  }
  return Reading::go_on;
}

Reading read_words(CommandLine &line, int count, char **words) {
  bool files_only = false;
  for (int i = 1; i < count; ++i) {
    const std::string word = words[i];
    const bool option = !files_only && is_option_group(words[i]);
    if (option && word == end_of_options) {
      files_only = true;
    } else if (option && word[1] == '-') {
      // A long name, which takes no value (the table holds to that).
      const CallOption *long_option = row_of_name<CallSetting>(call_options, word);
      if (long_option == nullptr) return refuse(line, "unknown option " + word);
      if (const Reading taken = take_option(line, *long_option, {}); taken != Reading::go_on) return taken;
    } else if (option) {
      if (const Reading group = read_group(line, count, words, i); group != Reading::go_on) return group;
    } else {
      // The call would pass over a file named before any mode: refused.
      if (!line.mode_given) break;
      ++line.files;
      if (is_option_group(words[i])) line.option_like_files.push_back(i);
    }
  }
  if (!line.mode_given) return refuse(line, "no mode given (-7, -8, -n or -s)");
  if (line.files == 0) return refuse(line, "no file named");
  return Reading::go_on;
}

}  // namespace

bool read_command_line(RunState &run, int count, char **words, const char *&temp_directory, bool &refused) {
  temp_directory = nullptr;
  refused = false;
  const CallSink *sink = run.output.sink;
  CommandLine line;
  switch (read_words(line, count, words)) {
    case Reading::refused:
      refused = true;
      if (sink != nullptr && sink->command_refused != nullptr) sink->command_refused(sink->context, line.refusal.c_str());
      return false;
    case Reading::help: line.command.help = true; break;
    case Reading::version: line.command.version = true; break;
    case Reading::go_on: break;
  }
  if (line.force) run.program.replace_only_volumes = false;
  // A file after "--" named like an option goes to the walks as ./NAME: the
  // same file, which no walk reads as an option ("-" alone stays standard
  // input).
  run.option_like_files.clear();
  for (const int i : line.option_like_files) run.option_like_files.push_back(std::string("./") + words[i]);
  for (std::size_t k = 0; k < line.option_like_files.size(); ++k)
    words[line.option_like_files[k]] = run.option_like_files[k].data();
  CommandAnswer answer;
  if (sink != nullptr && sink->command_read != nullptr) answer = sink->command_read(sink->context, line.command);
  temp_directory = answer.temp_directory;
  // Help and version end the call whatever the answer: nothing else of the
  // command was read.
  return answer.go_on && !line.command.help && !line.command.version;
}

}  // namespace tolvex::splitter
