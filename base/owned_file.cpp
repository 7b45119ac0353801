/*
 * Ties a stream to the name it created and the claim on that name: reset closes, removes and lets
 * go, while release hands the stream out and leaves the file in place. A move passes on all three,
 * so only one owner cleans up.
 */
#include "base/owned_file.h"

#include <utility>

#include "base/platform.h"

namespace tolvex {

bool is_standard_stream(const std::FILE *file) { return file == stdin || file == stdout || file == stderr; }

OwnedFile::OwnedFile(OwnedFile &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      created_(std::move(other.created_)),
      claim_(std::exchange(other.claim_, -1)) {
  // A moved-from string may still hold text, which would make the source's reset remove the file.
  other.created_.clear();
}

OwnedFile &OwnedFile::operator=(OwnedFile &&other) noexcept {
  if (this != &other) {
    reset();
    file_ = std::exchange(other.file_, nullptr);
    created_ = std::move(other.created_);
    other.created_.clear();
    claim_ = std::exchange(other.claim_, -1);
  }
  return *this;
}

int OwnedFile::close() {
  if (file_ == nullptr || is_standard_stream(file_)) return -1;
  const int result = platform::system_calls().close(file_) == 0 ? 0 : -1;
  // Cleared even when the close failed, as the stream may not be used again.
  file_ = nullptr;
  return result;
}

void OwnedFile::reset() {
  close();
  file_ = nullptr;
  if (!created_.empty()) platform::remove_file(created_.c_str());
  created_.clear();
  // Last, so that the claim is held until the name is gone.
  platform::release_claim(std::exchange(claim_, -1));
}

std::FILE *OwnedFile::release() {
  created_.clear();
  platform::release_claim(std::exchange(claim_, -1));
  return std::exchange(file_, nullptr);
}

}  // namespace tolvex
