#include "run_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "nusk/format.h"
#include "nusk/recovery.h"
#include "nusk/recovery_volume.h"
#include "command_line.h"
#include "option_table.h"
#include "recovery_pass.h"
#include "source_scan.h"
#include "volume_builder.h"
#include "volume_plan.h"
#include "base/checksum.h"
#include "base/name_text.h"
#include "base/volume_rules.h"

namespace tolvex::splitter {
namespace {

constexpr const char *too_long = ":too long (at most 255 bytes)";

bool fits_field(const char *word) { return std::strlen(word) < name_size; }

// -r COUNT or -r PERCENT%.
void read_recovery(RunSettings &s, const char *value) {
  std::string number = value;
  s.recovery_percent = !number.empty() && number.back() == '%';
  if (s.recovery_percent) number.pop_back();
  s.recovery = parse_number(number.c_str());
}

// Sets what the option `letter` sets; `value` is its value when it takes
// one.  Numbers are read as parse_number reads them, unchecked, except that
// -m is never below its row's floor.
void apply_option(RunSettings &s, const CallOption &option, char letter, const char *value) {
  switch (option.sets) {
    case CallSetting::mode: s.mode = letter; break;  // a later mode replaces an earlier one
    case CallSetting::no_repair_lines: s.no_repair_lines = true; break;
    case CallSetting::append_on: s.append_extension = true; break;
    case CallSetting::append_off: s.append_extension = false; break;
    case CallSetting::lines_per_volume: s.lines_per_volume = std::max(parse_number(value), option.low); break;
    case CallSetting::check_interval: s.check_interval = parse_number(value); break;
    case CallSetting::tag_byte: s.tag_byte = parse_number(value); break;
    case CallSetting::output_name: copy_end(s.output_name.data(), value); break;
    case CallSetting::temp_name:
      copy_end(s.temp_name.data(), value);
      s.temp_name_given = true;
      break;
    case CallSetting::recovery: read_recovery(s, value); break;
    // The program's own, read with its command line before the walks.
    case CallSetting::help:
    case CallSetting::version:
    case CallSetting::quiet:
    case CallSetting::force:
    case CallSetting::sha256: break;
  }
}

enum class OptionOutcome { applied, unknown_letter, word_too_long };

// Reads the option group words[i], letter by letter, into the settings.  A
// letter that takes a value ends the group: its value is the rest of the
// word, or else the whole next word, which is then used up (`i` moves past
// it) whatever it looks like.  A letter the table lacks, or one of the
// program's own in a call's words, ends the call.  With `tell`, a refusal
// writes its text.
OptionOutcome read_option_word(RunState &run, char **words, int count, int &i, bool tell) {
  const char *word = words[i];
  if (!fits_field(word)) {
    if (tell) report(run.output, word, too_long);
    return OptionOutcome::word_too_long;
  }
  for (const char *letter = word + 1; *letter != '\0'; ++letter) {
    const CallOption *option = call_option_of_letter(*letter);
    const bool program_letter = option != nullptr && is_program_setting(option->sets);
    // A command line's own letters were read before the walk.
    if (program_letter && run.program.command_line) continue;
    if (option == nullptr || program_letter) {
      if (tell) usage(run.output);
      return OptionOutcome::unknown_letter;
    }
    if (option->value == OptionValue::none) {
      apply_option(run.settings, *option, *letter, nullptr);
      continue;
    }
    const char *value = letter[1] != '\0' ? letter + 1 : i + 1 < count ? words[++i] : nullptr;
    if (value == nullptr) return OptionOutcome::applied;  // no value word: the field keeps its value
    if (!fits_field(value)) {
      if (tell) report(run.output, value, too_long);
      return OptionOutcome::word_too_long;
    }
    apply_option(run.settings, *option, *letter, value);
    return OptionOutcome::applied;
  }
  return OptionOutcome::applied;
}

int run_code_of(VolumeStep step) {
  switch (step) {
    case VolumeStep::last: return run_ok;
    case VolumeStep::create_error: return run_create_error;
    default: return run_cut_failed;
  }
}

// A default temporary name that did not fit its field is told once, the
// same way for the slice and for the spool; false then.
bool have_temp_name(RunState &run) {
  if (run.settings.temp_name[0] != '\0') return true;
  report(run.output, program_word, ":temporary directory name too long; name the file with -T");
  return false;
}

// Why a source's planned volumes may not be made.
enum class VolumeRefusal {
  none,
  is_the_source,        // a volume would replace the source itself
  named_source,         // ... another source that the call names
  earlier_volume,       // ... a volume that an earlier source of the call made
  ambiguous_command,    // its encoder command would read as other names
  not_a_volume,         // a file that is no volume text has the name (when the call keeps such files)
};

struct VolumeCheck {
  VolumeRefusal refusal = VolumeRefusal::none;
  NameText volume{};             // the volume refused
  const char *other = nullptr;   // the named source in its way
};

// What is at a volume's name: nothing, a file that begins with the header
// of a data or recovery volume, or anything else.
enum class AtVolumeName { nothing, volume, other };

AtVolumeName at_volume_name(const char *name) {
  std::array<char, 512> start{};
  std::size_t got = 0;
  const platform::FileAtName found = platform::read_file_start(name, start.data(), start.size(), got);
  if (found != platform::FileAtName::regular)
    return found == platform::FileAtName::none ? AtVolumeName::nothing : AtVolumeName::other;
  std::string_view line(start.data(), got);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  nusk::VolumeFacts facts;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  VolumeKind kind{};
  const bool header = kind_by_tag(line, &VolumeKindRules::header_tag, kind) &&
                      nusk::parse_header_fields(kind, line, facts, name_chars, check);
  return header ? AtVolumeName::volume : AtVolumeName::other;
}

// True when the file at `name` may be replaced by a volume: nothing has
// the name, or the file there begins with a volume's header (a recovery
// volume's too: a cut again with -r replaces the earlier R01).
bool replaceable_by_volume(const char *name) { return at_volume_name(name) != AtVolumeName::other; }

// Once a source is cut, a program is told the volume texts of its name past
// the new set (data volumes after its last, recovery volumes after its
// -r): an earlier cut of the same name left them, and they are not of this
// set.  They stay as they are.  A host's buffer gets nothing of it.
void tell_earlier_volumes(const RunState &run) {
  const SourceCut &source = run.source;
  const CallSink *sink = run.output.sink;
  if (sink == nullptr || sink->earlier_volumes_remain == nullptr || !source.naming.numbered) return;
  std::vector<NameText> found;
  NameText volume{};
  for (std::uint32_t k = source.plan.volume_count + 1; k <= max_volumes; ++k) {
    volume_name(source.naming, VolumeKind::data, k, volume);
    if (at_volume_name(volume.data()) == AtVolumeName::volume) found.push_back(volume);
  }
  for (std::uint32_t k = source.plan.recovery_count + 1; k <= max_recovery_volumes; ++k) {
    volume_name(source.naming, VolumeKind::recovery, k, volume);
    if (at_volume_name(volume.data()) == AtVolumeName::volume) found.push_back(volume);
  }
  if (found.empty()) return;
  std::vector<const char *> names;
  for (const NameText &name : found) names.push_back(name.data());
  sink->earlier_volumes_remain(sink->context, source.input_name.data(), names.data(), names.size());
}

// Checks every planned volume of the source before the first is made: the
// files it would replace (the same file by device and index, whatever the
// names say) and the command that would carry it to the encoder.  Standard
// output ("-") takes any number of volumes.
// Checks the file a numbered volume named check.volume would replace; false,
// with the refusal noted, when it may not.
bool may_replace(const RunState &run, VolumeCheck &check) {
  const platform::FileIdentity file = platform::name_identity(check.volume.data());
  if (file == run.source.identity) {
    check.refusal = VolumeRefusal::is_the_source;
    return false;
  }
  for (const NamedSource &named : run.named_sources)
    if (file == named.identity) {
      check.refusal = VolumeRefusal::named_source;
      check.other = named.name;
      return false;
    }
  if (std::find(run.volumes_written.begin(), run.volumes_written.end(), file) != run.volumes_written.end()) {
    check.refusal = VolumeRefusal::earlier_volume;
    return false;
  }
  if (run.program.replace_only_volumes && !replaceable_by_volume(check.volume.data())) {
    check.refusal = VolumeRefusal::not_a_volume;
    return false;
  }
  return true;
}

VolumeCheck check_planned_volumes(const RunState &run) {
  const SourceCut &source = run.source;
  VolumeCheck check;
  NameText &volume = check.volume;
  for (std::uint32_t k = 1; k <= std::max<std::uint32_t>(source.plan.volume_count, 1); ++k) {
    volume_name(source.naming, VolumeKind::data, k, volume);
    EncoderCommand command{};
    if (!build_encoder_command(command, run.settings, source, k, volume.data(), run.settings.temp_name.data())) {
      check.refusal = VolumeRefusal::ambiguous_command;
      return check;
    }
    if (source.naming.numbered && !may_replace(run, check)) return check;
  }
  for (std::uint32_t k = 1; k <= source.plan.recovery_count; ++k) {
    volume_name(source.naming, VolumeKind::recovery, k, volume);
    EncoderCommand command{};
    if (!build_encoder_command(command, run.settings, source, k, volume.data(), run.settings.temp_name.data(),
                               VolumeKind::recovery)) {
      check.refusal = VolumeRefusal::ambiguous_command;
      return check;
    }
    if (source.naming.numbered && !may_replace(run, check)) return check;
  }
  return check;
}

// Writes the line of a refused volume check.
void report_volume_refusal(RunState &run, const VolumeCheck &check) {
  const char *input = run.source.input_name.data();
  switch (check.refusal) {
    case VolumeRefusal::is_the_source:
      report(run.output, input, ":would be overwritten by its own volume; refused (see -o, -a)");
      break;
    case VolumeRefusal::named_source: {
      std::array<char, 2 * name_size + 64> message{};
      char *p = copy_end(message.data(), ":volume ");
      p = copy_end(p, check.volume.data());
      p = copy_end(p, " would overwrite ");
      p = copy_end(p, check.other);
      copy_end(p, ", a source of this call; refused (see -o)");
      report(run.output, input, message.data());
      break;
    }
    case VolumeRefusal::earlier_volume:
      report(run.output, input, ":would overwrite a volume of an earlier source; refused (see -o)");
      break;
    case VolumeRefusal::ambiguous_command:
      report(run.output, input, ":name cannot be passed to the encoder unambiguously; refused");
      break;
    case VolumeRefusal::not_a_volume: {
      std::array<char, name_size + 64> message{};
      copy_end(copy_end(copy_end(message.data(), ":"), check.volume.data()),
               " is in the way: not a volume; refused (--force replaces it)");
      report(run.output, input, message.data());
      break;
    }
    case VolumeRefusal::none: break;
  }
}

// A source whose plan makes one volume, or more than the most: a host that
// shows the figures gets them, else the line `message`.  The run code.
int refuse_plan(RunState &run, int run_code, const char *message) {
  const CallSink *sink = run.output.sink;
  const SourceCut &source = run.source;
  if (sink == nullptr || sink->plan_refused == nullptr) {
    report(run.output, source.input_name.data(), message);
    return run_code;
  }
  PlanRefusal refusal;
  refusal.source = source.input_name.data();
  refusal.run_code = run_code;
  refusal.lines_per_volume = run.settings.lines_per_volume;
  refusal.volumes_needed = source.plan.volume_count;
  refusal.fewest_lines = min_lines_per_volume;
  if (run_code == run_too_many_volumes)
    refusal.lines_within_limit = lines_within(run.settings, source.facts.length, max_volumes);
  else
    refusal.lines_for_two = lines_for_two(run.settings, source.facts.length);
  sink->plan_refused(sink->context, refusal);
  return run_code;
}

// A set with recovery volumes: a file to protect, and at most 256 volumes in
// all.  run_ok, else the run code of its refusal with the numbers that
// would do written.
int check_recovery(RunState &run) {
  const SourceCut &source = run.source;
  const VolumePlan &plan = source.plan;
  const char *input = source.input_name.data();
  if (plan.volume_count == 0) {
    report(run.output, input, ":empty: an empty file has no recovery volumes (see -r)");
    return run_source_refused;
  }
  if (nusk::recovery_shape_fits(plan.volume_count, plan.recovery_count)) return run_ok;
  std::string message(":");
  message += std::to_string(plan.volume_count) + " data volumes and " + std::to_string(plan.recovery_count) +
             " recovery volumes are more than the " + std::to_string(nusk::max_recovery_set_slices) +
             " volumes a set may have; at -m " + std::to_string(run.settings.lines_per_volume) +
             " -r allows at most " + std::to_string(nusk::max_recovery_set_slices - plan.volume_count);
  const std::uint32_t most = most_data_volumes(run.settings);
  const std::uint32_t lines = most == 0 ? 0 : lines_within(run.settings, source.facts.length, most);
  if (lines != 0) message += ", and -m " + std::to_string(lines) + " allows this -r";
  report(run.output, input, (message + "; refused").c_str());
  return run_too_many_volumes;
}

// Plans the scanned source once, before its first volume: run_ok when it is
// to be cut, else the run code of its refusal, with the message written.
int plan_source(RunState &run) {
  SourceCut &source = run.source;
  const char *input = source.input_name.data();
  if (platform::name_identity(run.settings.temp_name.data()) == source.identity) {
    report(run.output, input, ":is the temporary file itself; refused (see -T)");
    return run_source_refused;
  }
  if (source.facts.read_failed) {
    report(run.output, input, ":not cut (the source could not be read)", source.facts.read_error);
    return run_cut_failed;
  }
  if (source.facts.too_large) {
    report(run.output, input, ":too large (4 GiB or more)");
    return run_source_refused;
  }
  source.plan = plan_volumes(run.settings, source.facts.length);
  if (!source.plan.defined) {
    report(run.output, input, ":size options give no volume plan (see -m, -t)");
    return run_source_refused;
  }
  if (source.plan.volume_count == 1) return refuse_plan(run, run_cant_split, ":can't split");
  if (source.plan.volume_count > max_volumes) return refuse_plan(run, run_too_many_volumes, ":too many volumes");
  if (source.plan.recovery_count != 0) {
    if (const int refused = check_recovery(run); refused != run_ok) return refused;
  }
  base_name(source.source_base.data(), input);
  if (!name_volumes(run.settings, input, source.naming, run.program.volumes_into_output_directory)) {
    report(run.output, input, ":volume name too long (at most 255 bytes)");
    return run_source_refused;
  }
  if (!have_temp_name(run)) return run_create_error;
  const VolumeCheck check = check_planned_volumes(run);
  if (check.refusal != VolumeRefusal::none) {
    report_volume_refusal(run, check);
    return run_source_refused;
  }
  return run_ok;
}

// Cuts the scanned source, positioned at its start, into its volumes; the
// run code.
int cut_volumes(RunState &run) {
  const int refused = plan_source(run);
  if (refused != run_ok) return refused;
  run.source.volume_no = 1;
  run.source.bytes_taken = 0;
  run.source.cut_crc32 = crc32_start;
  run.progress.length = run.source.facts.length;
  run.progress.volume_count = std::max<std::uint32_t>(run.source.plan.volume_count, 1);
  VolumeStep step = VolumeStep::more;
  while (step == VolumeStep::more) step = make_volume(run);
  if (step == VolumeStep::last && run.source.plan.recovery_count != 0) step = make_recovery_volumes(run);
  if (step == VolumeStep::last) tell_earlier_volumes(run);
  return run_code_of(step);
}

// Tells the host the SHA-256 of a source its scan read whole.
void tell_digest(const RunState &run) {
  const SourceCut &source = run.source;
  const CallSink *sink = run.output.sink;
  if (sink == nullptr || sink->source_digest == nullptr || source.facts.too_large || source.facts.read_failed) return;
  sink->source_digest(sink->context, source.input_name.data(), source.facts.sha256);
}

// A source that cannot be read twice (a pipe) is copied into a spool file
// beside the temporary file while it is scanned, and cut from there.  Both
// streams are closed, and the spool removed, when it returns.
int spool_and_cut(RunState &run) {
  SourceCut &source = run.source;
  TempFile spool;
  if (!have_temp_name(run) || !open_temp_file(run, ".spool", spool)) {
    close_stream(source.stream);
    return run_create_error;
  }
  out_text(run.output, "crc check..");
  const ScanWatch watch{run.output, run.progress};
  scan_source(source.stream, source.facts, run.transfer_buffer, &spool.stream, &watch);
  const bool complete = !source.facts.copy_failed && flush_stream(spool.stream) == 0 &&
                        seek_stream(spool.stream, 0, SeekOrigin::start) == 0;
  out_text(run.output, "\r\n");
  tell_digest(run);
  close_stream(source.stream);
  // The spool is the source now, and its owner goes with it.
  source.stream = std::move(spool.stream);
  int code = run_create_error;
  if (complete)
    code = cut_volumes(run);
  else
    report(run.output, spool.name.data(), ":tmp write err");
  source.stream.file.reset();  // the spool closed and removed, its claim given up
  return code;
}

// Opens, scans and cuts the source named `word`; the run code.
int cut_source(RunState &run, const char *word) {
  if (!fits_field(word)) {
    report(run.output, word, too_long);
    return run_bad_command;
  }
  SourceCut &source = run.source;
  source = SourceCut{};
  copy_end(source.input_name.data(), word);
  if (!open_read(source.stream, source.input_name.data())) {
    report(run.output, source.input_name.data(), ":open error", errno);
    return run_open_error;
  }
  run.progress = Progress{};
  run.progress.source = source.input_name.data();
  source.facts.mtime = descriptor_mtime(source.stream.descriptor);
  source.identity = platform::descriptor_identity(source.stream.descriptor);
  if (!platform::stream_seekable(source.stream.file.get())) return spool_and_cut(run);
  out_text(run.output, "crc check..");
  const ScanWatch watch{run.output, run.progress};
  scan_source(source.stream, source.facts, run.transfer_buffer, nullptr, &watch);
  seek_stream(source.stream, 0, SeekOrigin::start);
  out_text(run.output, "\r\n");
  tell_digest(run);
  const int code = cut_volumes(run);
  close_stream(source.stream);
  return code;
}

// The file a source word names: standard input's for "-".
platform::FileIdentity source_identity(const char *word) {
  if (std::strcmp(word, "-") == 0) return platform::descriptor_identity(platform::stream_descriptor(stdin));
  return platform::name_identity(word);
}

// What a walk over the words does with each source word.
enum class WalkPurpose {
  note_sources,  // only notes the file each source word names, writing nothing
  cut,           // cuts it
};

// The walk over words 1..count-1; the run code.
int walk_words(RunState &run, int count, char **words, WalkPurpose purpose) {
  const bool cut = purpose == WalkPurpose::cut;
  int run_code = run_ok;
  for (int i = 1; i < count; ++i) {
    // A command line's "--" and long options were read before the walk; no
    // file word begins with "--" by then.
    if (run.program.command_line && std::strncmp(words[i], end_of_options, 2) == 0) continue;
    if (!is_option_group(words[i])) {
      // Any word before the first mode is skipped.
      if (run.settings.mode == '\0') continue;
      if (cut) {
        run_code = cut_source(run, words[i]);
        const CallSink *sink = run.output.sink;
        if (sink != nullptr && sink->source_done != nullptr) sink->source_done(sink->context, words[i], run_code);
      } else if (fits_field(words[i])) {
        run.named_sources.push_back({words[i], source_identity(words[i])});
      }
      continue;
    }
    const OptionOutcome option = read_option_word(run, words, count, i, cut);
    // An unknown letter ends the call at once, after the usage text; sources
    // cut before it keep their volumes.
    if (option == OptionOutcome::unknown_letter) return run_ok;
    if (option == OptionOutcome::word_too_long) return run_bad_command;
  }
  if (cut && run.settings.mode == '\0') usage(run.output);
  return run_code;
}

}  // namespace

bool is_option_group(const char *word) { return word[0] == '-' && word[1] != '\0'; }

int split_main(RunState &run, int count, char **words) {
  run.volumes_written.clear();
  run.named_sources.clear();
  run.settings = RunSettings{};
  const char *temp_directory = nullptr;
  if (run.program.command_line) {
    bool refused = false;
    if (!read_command_line(run, count, words, temp_directory, refused)) return refused ? run_bad_command : run_ok;
  }
  // Every source the call names is known before the first volume is made,
  // so that no volume of an earlier source overwrites a later one.
  walk_words(run, count, words, WalkPurpose::note_sources);
  run.settings = RunSettings{};
  temp_path(run.settings.temp_name, run.own_temp_directory, temp_directory);
  const int run_code = walk_words(run, count, words, WalkPurpose::cut);
  if (run.own_temp_directory[0] != '\0') platform::remove_directory(run.own_temp_directory.data());
  return run_code;
}

}  // namespace tolvex::splitter
