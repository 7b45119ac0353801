// Helpers for the encoder and joiner tests: they play the splitter's part
// (plan, slice, encoder command) and read volumes back.
#ifndef NUSK_TEST_HELPERS_H
#define NUSK_TEST_HELPERS_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "joiner/restore.h"
#include "nusk32.h"
#include "splitter/volume_plan.h"
#include "base/checksum.h"
#include "base/encoder_command.h"
#include "test_support.h"

namespace nusk_test {

struct SplitSettings {
  char mode = 'n';
  bool no_repair = false;
  std::uint32_t lines_per_volume = 500;
  std::uint32_t check_interval = 200;
};

// Source bytes per volume, as the splitter's own plan gives them; 0 when
// the splitter refuses the settings.
inline std::uint32_t plan_capacity(const SplitSettings &s) {
  tolvex::splitter::RunSettings settings;
  settings.mode = s.mode;
  settings.lines_per_volume = s.lines_per_volume;
  settings.check_interval = s.check_interval;
  settings.no_repair_lines = s.no_repair;
  return tolvex::splitter::plan_volumes(settings, 0).capacity;
}

// Multiplication in GF(2^8) mod 0x11D by shifting and adding: the
// reference the fast table routines are checked against.
inline std::uint8_t gf_reference_multiply(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0, x = a;
  for (unsigned bits = b; bits != 0; bits >>= 1) {
    if ((bits & 1u) != 0) product ^= x;
    x <<= 1;
    if ((x & 0x100u) != 0) x ^= 0x11Du;
  }
  return static_cast<std::uint8_t>(product);
}

inline std::uint16_t crc16_of(const std::string &data) {
  return static_cast<std::uint16_t>(
      ~tolvex::update_crc16(tolvex::crc16_start, reinterpret_cast<const unsigned char *>(data.data()), data.size()));
}

inline std::uint32_t crc32_of(const std::string &data) {
  return ~tolvex::update_crc32(tolvex::crc32_start, reinterpret_cast<const unsigned char *>(data.data()), data.size());
}

struct NuskCall {
  int result = 0;
  int error = 0;
  std::string note;
};

// Calls Nusk, or with a digest NuskSha256 with the digest field in front.
inline NuskCall call_nusk(const std::string &arguments, const tolvex::Sha256Digest *digest = nullptr) {
  char output[512] = {};
  errno = 0;
  NuskCall call;
  call.result = digest == nullptr ? Nusk(7, arguments.c_str(), output, sizeof output)
                                  : NuskSha256(7, (tolvex::digest_field(*digest).data() + arguments).c_str(), output,
                                               sizeof output);
  call.error = errno;
  call.note = output;
  return call;
}

inline tolvex::Sha256Digest sha256_of(const std::string &bytes) {
  tolvex::Sha256 hash;
  tolvex::sha256_start(hash);
  tolvex::sha256_update(hash, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  return tolvex::sha256_finish(hash);
}

// A volume's text without its digest line: what the encoder writes for a
// command without the digest.
inline std::string without_digest_line(const std::string &text) {
  const std::string marker = std::string(nusk::digest_marker) + " ";
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    if (text.compare(at, marker.size(), marker) != 0) kept += text.substr(at, end - at);
    at = end;
  }
  return kept;
}

// The encoder command the splitter builds for volume k of count.
inline std::string encoder_arguments(std::uint32_t k, std::uint32_t count, const std::string &data,
                                     const SplitSettings &s, const std::string &source, const std::string &volume,
                                     const std::string &temp) {
  tolvex::EncoderFields fields;
  fields.packed = tolvex::pack_volume_numbers(k, count);
  fields.length = static_cast<std::uint32_t>(data.size());
  fields.crc16 = crc16_of(data);
  fields.crc32 = crc32_of(data);
  fields.check_interval = s.check_interval;
  fields.source = source;
  fields.no_repair = s.no_repair;
  fields.mode = s.mode;
  fields.volume = volume;
  fields.temp = temp;
  std::string text(64 + source.size() + volume.size() + temp.size(), '\0');
  text.resize(tolvex::write_encoder_fields(fields, text.data(), text.size()));
  return text;
}

inline std::string extension(std::uint32_t k) { return tolvex::volume_extension(tolvex::VolumeKind::data, k).data(); }

// Cuts data into volumes in dir as the splitter would and has Nusk write
// each one; returns the volume file paths.  The volumes are named after the
// source name unless volume_base is given (the splitter's -o).
inline std::vector<std::string> make_volumes(const std::string &dir, const std::string &name, const std::string &data,
                                             const SplitSettings &s = {}, const std::string &volume_base = "") {
  const auto capacity = static_cast<std::size_t>(plan_capacity(s));
  const std::size_t count = (data.size() + capacity - 1) / capacity;
  const std::string temp = dir + "/slice.tmp";
  std::vector<std::string> volumes;
  for (std::size_t k = 1; k <= std::max<std::size_t>(count, 1); ++k) {
    test_support::write_file(temp, data.substr((k - 1) * capacity, capacity));
    const std::string volume =
        dir + "/" + (volume_base.empty() ? name : volume_base) + extension(static_cast<std::uint32_t>(k));
    const NuskCall call = call_nusk(encoder_arguments(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(count),
                                                      data, s, name, volume, temp));
    if (call.result != 0) return {};
    volumes.push_back(volume);
  }
  std::remove(temp.c_str());
  return volumes;
}

inline std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline std::string join_lines(const std::vector<std::string> &lines, const char *end = "\n") {
  std::string text;
  for (const std::string &line : lines) text += line + end;
  return text;
}

// The rebuild spool of a test's restore: an unnamed temporary file, gone
// once its owner, the restore, closes it.
inline void give_rebuild_spool(tolvex::joiner::RestoreOptions &options) {
  options.make_rebuild_spool = [](std::string &path) {
    path = "a temporary file";
    return tolvex::OwnedFile(std::tmpfile());
  };
}

// Restores from texts named "text 1", "text 2", ...; a rebuild's stripes
// are `stripe` bytes wide, or as wide as the set chooses for 0.
inline tolvex::joiner::Restored restore_texts(const std::vector<std::string> &texts, bool *ok = nullptr,
                                              std::size_t stripe = 0) {
  tolvex::joiner::Gathering gathering;
  for (std::size_t i = 0; i < texts.size(); ++i) tolvex::joiner::gather_text(gathering, "text " + std::to_string(i + 1), texts[i]);
  tolvex::joiner::RestoreOptions options;
  give_rebuild_spool(options);
  options.rebuild_stripe = stripe;
  tolvex::joiner::Restored restored;
  const bool done = tolvex::joiner::restore(gathering, options, restored);
  if (ok != nullptr) *ok = done;
  return restored;
}

// The restore from volumes checked ahead (checked[i] for the gathering's
// volumes[i]), as the page asks for it: false when it declined; `order`
// gets the indices of the volumes it took, in the file's order.
inline bool restore_from_checks(const tolvex::joiner::Gathering &gathering,
                                const std::vector<tolvex::joiner::CheckedVolume> &checked,
                                tolvex::joiner::Restored &out, std::vector<std::size_t> &order,
                                const tolvex::joiner::KeptBytes &kept_bytes = {}) {
  tolvex::joiner::RestoreOptions options;
  options.target = tolvex::joiner::RestoreTarget::checked;
  options.checked = checked;
  options.kept_bytes = kept_bytes;
  options.take_kept = [&order](std::size_t index) { order.push_back(index); };
  return tolvex::joiner::restore(gathering, options, out);
}

// MIME base64 of bytes in lines of `line_chars` (none for 0), as mail
// carries a part.
inline std::string base64_of(const std::string &bytes, std::size_t line_chars = 0) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t bits = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) {
      if (line_chars != 0 && text.size() % (line_chars + 1) == line_chars) text += '\n';
      text += k <= n ? alphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return text;
}

inline std::string as_string(const nusk::Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Compares two byte strings and, when they differ, tells where instead of
// printing them.
inline testing::AssertionResult same_bytes(const std::string &got, const std::string &expected) {
  if (got == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                     << " were expected; first difference at byte " << at;
}

// Runs a shell command; its exit status, or -1 when it did not exit.
inline int run(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string bin(const std::string &program) { return std::string("'") + TOLVEX_BIN_DIR + "/" + program + "'"; }

}  // namespace nusk_test

#endif
