/*
 * Opens, reads, writes, seeks and closes files through a Stream, which pairs an owned file with
 * its descriptor. Most operations go through the platform's table of system calls, so a
 * replacement table reaches them too. A stream must be opened before the other functions use it,
 * and open_read takes the name "-" as standard input.
 */
#include "base/stream.h"

#include <cerrno>
#include <cstring>

namespace tolvex {

namespace {

const platform::SystemCalls &calls() { return platform::system_calls(); }

}  // namespace

bool open_read(Stream &stream, const char *name) {
  if (std::strcmp(name, "-") == 0) {
    stream.file = OwnedFile(stdin);
    platform::set_binary_mode(stdin);
  } else {
    stream.file = OwnedFile(calls().open(name, "rb"));
  }
  stream.descriptor = stream.file ? platform::stream_descriptor(stream.file.get()) : -1;
  if (stream.file && platform::descriptor_is_directory(stream.descriptor)) {
    // Closing comes before setting errno, since the close may change it.
    close_stream(stream);
    errno = EISDIR;
  }
  return bool(stream.file);
}

bool open_write(Stream &stream, const char *name, bool take_leftover) {
  const bool created = platform::create_private_file(name, take_leftover, stream.file);
  stream.descriptor = created ? platform::stream_descriptor(stream.file.get()) : -1;
  return created;
}

int close_stream(Stream &stream) {
  // Standard streams are left open, and the caller gets -1 just as it may for a failed close.
  if (is_standard_stream(stream.file.get())) return -1;
  const int result = stream.file.close();
  stream.descriptor = -1;
  return result;
}

std::size_t read_stream(Stream &stream, void *buffer, std::size_t count) {
  return calls().read(buffer, 1, count, stream.file.get());
}

bool stream_failed(Stream &stream) { return calls().error(stream.file.get()) != 0; }

int flush_stream(Stream &stream) { return calls().flush(stream.file.get()) == 0 ? 0 : -1; }

// A short write counts as failure, though part of the data may already have been taken.
bool write_all(Stream &stream, const void *buffer, std::size_t count) {
  return calls().write(buffer, 1, count, stream.file.get()) >= count;
}

int seek_stream(Stream &stream, std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::start ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
  return calls().seek(stream.file.get(), offset, whence);
}

}  // namespace tolvex
