/*
 * Writes a file under a temporary name in the target's directory and renames it over the target
 * once complete, so a failed write leaves the old target in place. The caller writes to `file`
 * between open_replacement and finish_replacement, and hands the latter its own error or 0.
 */
#include "support/replacement.h"

#include <cerrno>

#include "platform/platform.h"
#include "support/checksum.h"
#include "support/name_text.h"

namespace tolvex {
namespace {

// Never 0, so a failure that left errno unset is not taken for success.
int last_error() { return errno != 0 ? errno : EIO; }

}  // namespace

bool is_partial_name(std::string_view path) {
  return path.substr(final_component(path)).substr(0, partial_prefix.size()) == partial_prefix;
}

// The same target text gives the same name, so a later attempt overwrites a leftover file.
std::string temporary_name_beside(const std::string &target) {
  const std::uint32_t crc =
      ~update_crc32(crc32_start, reinterpret_cast<const unsigned char *>(target.data()), target.size());
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(crc));
  return target.substr(0, final_component(target)) + ".nusk-" + digits + ".tmp";
}

int open_replacement(Replacement &replacement, const std::string &target) {
  replacement.target = target;
  replacement.temp = temporary_name_beside(target);
  errno = 0;
  replacement.file = std::fopen(replacement.temp.c_str(), "wb");
  return replacement.file != nullptr ? 0 : last_error();
}

int finish_replacement(Replacement &replacement, int error) {
  errno = 0;
  // fclose can fail while writing out buffered data; an earlier error is kept as the first cause.
  if (std::fclose(replacement.file) != 0 && error == 0) error = last_error();
  replacement.file = nullptr;
  errno = 0;
  if (error == 0 && platform::replace_file(replacement.temp.c_str(), replacement.target.c_str()) != 0)
    error = last_error();
  if (error != 0) std::remove(replacement.temp.c_str());
  return error;
}

}  // namespace tolvex
