/*
 * Wraps stdio files with their descriptors beside them, and takes the name "-" as standard input
 * when reading.
 */
#include "support/stream.h"

#include <cstring>

namespace tolvex {

bool open_read(Stream &stream, const char *name) {
  if (std::strcmp(name, "-") == 0) {
    stream.file = stdin;
    platform::set_binary_mode(stdin);
  } else {
    stream.file = std::fopen(name, "rb");
  }
  stream.descriptor = stream.file != nullptr ? platform::stream_descriptor(stream.file) : -1;
  return stream.file != nullptr;
}

// The stream closes the FILE, while `claim` keeps the lock, which outlives close_stream and is
// released separately.
bool open_write(Stream &stream, const char *name, platform::PrivateFile &claim) {
  const bool created = platform::create_private_file(name, claim);
  stream.file = created ? claim.file : nullptr;
  stream.descriptor = created ? platform::stream_descriptor(stream.file) : -1;
  return created;
}

int close_stream(Stream &stream) {
  // Standard streams stay open with their fields unchanged, so -1 here does not mean a failed
  // close.
  if (stream.file == stdin || stream.file == stdout) return -1;
  const int result = std::fclose(stream.file) == 0 ? 0 : -1;
  stream.file = nullptr;
  stream.descriptor = -1;
  return result;
}

std::size_t read_stream(Stream &stream, void *buffer, std::size_t count) {
  // A short count means the end or a read error; the two look alike to callers.
  return std::fread(buffer, 1, count, stream.file);
}

bool write_all(Stream &stream, const void *buffer, std::size_t count) {
  // A count of 0 succeeds, as scan_source needs when its last read is empty.
  return std::fwrite(buffer, 1, count, stream.file) >= count;
}

int seek_stream(Stream &stream, std::int32_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::start ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
  return std::fseek(stream.file, offset, whence);
}

}  // namespace tolvex
