#include "base/private_spool.h"

#include <array>
#include <cerrno>

#include "base/platform.h"

namespace tolvex {

int make_private_spool(OwnedFile &spool, std::string &name, std::string_view path_stem, std::string_view suffix) {
  spool.reset();
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
    std::array<unsigned char, spool_tag_length> random{};
    if (!platform::random_bytes(random.data(), random.size())) return EIO;
    name = path_stem;
    for (const unsigned char byte : random) name += alphabet[byte % alphabet.size()];
    name += suffix;
    errno = 0;
    // O_EXCL and O_NOFOLLOW, mode 0600 (owner-only on Windows).
    if (std::FILE *file = platform::create_new_file(name.c_str()); file != nullptr) {
      spool = OwnedFile(file, name);
      return 0;
    }
    error = errno != 0 ? errno : EIO;
  }
  return error;
}

}  // namespace tolvex
