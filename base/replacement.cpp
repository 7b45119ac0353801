#include "base/replacement.h"

#include <array>
#include <cerrno>

#include "base/platform.h"
#include "base/name_text.h"

namespace tolvex {
namespace {

int last_error() { return errno != 0 ? errno : EIO; }

constexpr std::string_view name_characters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Twelve random characters: 71 bits, beyond guessing.
bool random_part(std::string &out) {
  std::array<unsigned char, 12> bytes{};
  if (!platform::random_bytes(bytes.data(), bytes.size())) return false;
  out.clear();
  for (unsigned char b : bytes) out += name_characters[b % name_characters.size()];
  return true;
}

}  // namespace

bool is_partial_name(std::string_view path) {
  return path.substr(final_component(path)).substr(0, partial_prefix.size()) == partial_prefix;
}

int open_replacement(Replacement &replacement, const std::string &target) {
  replacement.target = target;
  replacement.file.reset();
  const std::string directory = target.substr(0, final_component(target));
  std::string part;
  // A name that is taken (a leftover, or something planted) is never used:
  // another random name is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!random_part(part)) return EIO;
    replacement.temp = directory + std::string(partial_prefix) + part;
    errno = 0;
    if (std::FILE *file = platform::create_new_file(replacement.temp.c_str()); file != nullptr) {
      replacement.file = OwnedFile(file, replacement.temp);
      replacement.written = platform::descriptor_identity(platform::stream_descriptor(file));
      return replacement.written.known ? 0 : EIO;
    }
    if (errno != EEXIST) return last_error();
  }
  return EEXIST;
}

int finish_replacement(Replacement &replacement, int error) {
  // Complete: it gets the mode of any new file of the user before it takes
  // the target's name.
  if (error == 0) platform::make_file_shareable(replacement.file.get());
  errno = 0;
  if (error == 0 && replacement.durable && platform::flush_to_disk(replacement.file.get()) != 0) error = last_error();
  errno = 0;
  if (replacement.file.close() != 0 && error == 0) error = last_error();
  replacement.kept_temp = false;
  if (error == 0) {
    errno = 0;
    const int renamed = replacement.keep_existing
                            ? platform::rename_to_new_name(replacement.temp.c_str(), replacement.target.c_str())
                            : platform::replace_file(replacement.temp.c_str(), replacement.target.c_str());
    if (renamed != 0) error = last_error();
    // Complete and verified: not lost because the name was taken meanwhile.
    replacement.kept_temp = replacement.keep_existing && error == EEXIST;
    // The rename went by name: in a directory that others may write, the
    // temporary name may have been given to a file of theirs meanwhile.
    const std::string &now_named = replacement.kept_temp ? replacement.temp : replacement.target;
    if ((error == 0 || replacement.kept_temp) &&
        !(platform::name_identity(now_named.c_str()) == replacement.written)) {
      platform::remove_file(now_named.c_str());
      replacement.kept_temp = false;
      error = swapped_meanwhile;
    }
  }
  // The temporary name goes unless it was kept or is the target's now.
  if (error != 0 && !replacement.kept_temp)
    replacement.file.reset();
  else
    replacement.file.release();
  return error;
}

}  // namespace tolvex
