/*
 * Walks the words of a call from left to right: option words change `run_settings`, and a source
 * word met after a mode is cut at once with the settings as they then stand. A source is scanned
 * to its end before its first volume is made, because the encoder is told its length and
 * checksums, and is then read again from the start. `run_settings`, `source_facts` and
 * `source_stream` are shared by the whole process, so one call must end before another begins.
 */
#include "split/run_driver.h"

#include <cstring>

#include "api/output_buffer.h"
#include "split/source_scan.h"
#include "split/volume_builder.h"
#include "support/name_text.h"
#include "support/stream.h"

namespace tolvex {

RunSettings run_settings;

namespace {

constexpr const char *too_long = ":too long (at most 255 bytes)";

// 255 bytes pass and 256 do not, which leaves room for the terminator; the copies into NameText
// fields rely on this test.
bool fits_field(const char *word) { return std::strlen(word) < name_size; }

// Sets the field of an option that takes a value.
void set_value(char letter, const char *value) {
  RunSettings &s = run_settings;
  switch (letter) {
    case 'm':
      s.m_value = parse_number(value);
      if (s.m_value < 20) s.m_value = 20;
      break;
    case 't': s.t_value = parse_number(value); break;
    case 'O': s.O_value = parse_number(value); break;
    case 'o': copy_end(s.output_name.data(), value); break;
    default: copy_end(s.temp_name.data(), value); break;
  }
}

int run_code_of(int volume_result) {
  switch (volume_result) {
    case volume_last: return run_ok;
    case volume_cant_split: return run_cant_split;
    case volume_too_many: return run_too_many_volumes;
    case volume_refused: return run_source_refused;
    default: return run_create_error;
  }
}

// Cuts the open `source_stream` into its volumes; the run code.
int make_volumes(std::uint32_t owner) {
  if (source_facts.too_large) {
    report(run_settings.input_name.data(), ":too large (4 GiB or more)");
    return run_source_refused;
  }
  run_settings.volume_no = 1;
  int result = volume_more;
  while (result == volume_more) result = make_volume(owner);
  return run_code_of(result);
}

// A source that cannot be read twice (a pipe) is copied into a spool file
// beside the temporary file while it is scanned, and cut from there.
int spool_and_split(std::uint32_t owner) {
  const RunSettings &s = run_settings;
  std::array<char, name_size + 8> spool_name{};
  // At most 255 + 6 characters and a terminator, 262 in all, within the 264 of the array.
  copy_end(copy_end(spool_name.data(), s.temp_name.data()), ".spool");
  Stream spool;
  platform::PrivateFile claim;
  if (s.temp_name[0] == '\0' || !open_write(spool, spool_name.data(), claim)) {
    report(spool_name.data(), ":create error");
    return run_create_error;
  }
  out_text("crc check..");
  scan_source(&spool);
  const bool complete = !source_facts.copy_failed && std::fflush(spool.file) == 0 &&
                        seek_stream(spool, 0, SeekOrigin::start) == 0;
  out_text("\r\n");
  close_stream(source_stream);
  // `source_stream` takes over the spool's FILE, so closing it below closes the spool, and `spool`
  // must not be closed as well.
  source_stream = spool;
  int code = run_create_error;
  if (complete)
    code = make_volumes(owner);
  else
    report(spool_name.data(), ":tmp write err");
  close_stream(source_stream);
  // Deleted while the claim is still held, so the name is gone before another process can claim
  // it.
  remove_file(spool_name.data());
  platform::release_private_file(claim);
  return code;
}

int process_source(std::uint32_t owner, const char *word) {
  RunSettings &s = run_settings;
  if (!fits_field(word)) {
    report(word, too_long);
    return run_bad_command;
  }
  copy_end(s.input_name.data(), word);
  if (!open_read(source_stream, s.input_name.data())) {
    report(s.input_name.data(), ":open error");
    return run_open_error;
  }
  // Set here because scan_source leaves mtime alone; on POSIX a pipe gets the current time.
  source_facts.mtime = descriptor_mtime(source_stream.descriptor);
  if (!platform::stream_seekable(source_stream.file)) return spool_and_split(owner);
  out_text("crc check..");
  scan_source();
  seek_stream(source_stream, 0, SeekOrigin::start);
  out_text("\r\n");
  const int code = make_volumes(owner);
  close_stream(source_stream);
  return code;
}

}  // namespace

int split_main(std::uint32_t owner, int count, char **words) {
  // Settings do not carry over from an earlier call. temp_path must follow the reset, which would
  // wipe its default name; -T may replace that name later.
  run_settings = RunSettings{};
  temp_path(run_settings.temp_name);
  int run_code = run_ok;
  for (int i = 1; i < count; ++i) {
    const char *word = words[i];
    if (word[0] != '-' || word[1] == '\0') {
      // A lone "-" is standard input; any word before the first mode is skipped.
      if (run_settings.mode != '\0') run_code = process_source(owner, word);
      continue;
    }
    if (!fits_field(word)) {
      report(word, too_long);
      return run_bad_command;
    }
    for (const char *letter = word + 1; *letter != '\0'; ++letter) {
      // `continue` moves on to the next letter, while `break` leads to the value code, which ends
      // the word: -7m40 sets mode '7', then m_value 40.
      switch (*letter) {
        case '7': case '8': case 'n': case 's': run_settings.mode = *letter; continue;
        case 'i': run_settings.i_flag = true; continue;
        case 'a': run_settings.append_ext = true; continue;
        case 'd': run_settings.append_ext = false; continue;
        case 'm': case 't': case 'O': case 'o': case 'T': break;
        default:
          usage();
          return run_ok;
      }
      // A value is the rest of the word, or else the whole next word, which
      // is then used up whatever it looks like.
      const char *value = letter[1] != '\0' ? letter + 1 : i + 1 < count ? words[++i] : nullptr;
      // A value option that is the last word has no value and leaves its field unchanged.
      if (value != nullptr) {
        if (!fits_field(value)) {
          report(value, too_long);
          return run_bad_command;
        }
        set_value(*letter, value);
      }
      break;
    }
  }
  if (run_settings.mode == '\0') usage();
  return run_code;
}

}  // namespace tolvex
