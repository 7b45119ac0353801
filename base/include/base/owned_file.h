// The one owner of an open file.  Its rule: the owner closes the file it
// holds, and removes the name it created, unless released.  Every file a
// component holds longer than one routine is held by one of these.
#ifndef TOLVEX_OWNED_FILE_H
#define TOLVEX_OWNED_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvex {

class OwnedFile {
 public:
  OwnedFile() = default;
  // A file opened, closed by the owner.
  explicit OwnedFile(std::FILE *file) : file_(file) {}
  // A file this owner made at `created`: closed, and that name removed, at
  // the owner's end.  `claim` (the system's token, see
  // platform::release_claim) keeps the name ours until then.
  OwnedFile(std::FILE *file, std::string created, std::intptr_t claim = -1)
      : file_(file), created_(std::move(created)), claim_(claim) {}
  OwnedFile(OwnedFile &&other) noexcept;
  OwnedFile &operator=(OwnedFile &&other) noexcept;
  OwnedFile(const OwnedFile &) = delete;
  OwnedFile &operator=(const OwnedFile &) = delete;
  ~OwnedFile() { reset(); }

  std::FILE *get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Whether it holds that open file (null: none).
  bool operator==(const std::FILE *file) const { return file_ == file; }
  // The name this owner made and will remove; empty for none.
  const std::string &created() const { return created_; }

  // Flushes and closes the file now, through the table of file calls: 0, or
  // -1 when that failed (for an output, a write that did not reach the
  // file) or when nothing is open.  Standard input, output and error are
  // never closed: -1, and they stay usable.  The name made stays ours until
  // the owner's end.
  int close();
  // Ends the owner now: closes the file (a failure goes unseen: an output
  // that matters is closed with close() first), removes the name made and
  // gives up the claim.  The owner then holds nothing.
  void reset();
  // The file outlives its owner: neither closed nor removed, the claim
  // given up; the open file (null when it was closed) is the caller's.
  std::FILE *release();

 private:
  std::FILE *file_ = nullptr;
  std::string created_;
  std::intptr_t claim_ = -1;
};

// True for standard input, output and error, which no owner closes.
bool is_standard_stream(const std::FILE *file);

}  // namespace tolvex

#endif
