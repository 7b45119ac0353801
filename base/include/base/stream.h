// Files as buffered streams; the name "-" stands for standard input.
#ifndef TOLVEX_STREAM_H
#define TOLVEX_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/owned_file.h"
#include "base/platform.h"

namespace tolvex {

// A stream and its owner: closed at the end of the Stream, and a file it
// made removed then, unless released; standard input and output are never
// closed.  Handed on by a move.
struct Stream {
  OwnedFile file;  // holds nothing after a failed open
  int descriptor = -1;
};

enum class SeekOrigin { start, current, end };

// "-" gives standard input (switched to binary); any other name is opened
// for reading in binary mode.  False, with `file` null, when it cannot be,
// or when it is a directory.
bool open_read(Stream &stream, const char *name);
// Creates the named file for this process alone, or with `take_leftover`
// takes over a leftover of an interrupted run, see
// platform::create_private_file: the stream's owner keeps it ours, and
// removes it at its end unless released.  False with errno EEXIST when the
// name is taken.
bool open_write(Stream &stream, const char *name, bool take_leftover);
// Standard input and output stay open: -1.  Otherwise flush and close: 0 or
// -1; a file the stream made keeps its name until the stream's owner ends.
int close_stream(Stream &stream);
// Up to `count` bytes; fewer at the end of the data or after an error,
// which stream_failed tells apart.
std::size_t read_stream(Stream &stream, void *buffer, std::size_t count);
// True after a read or write of the stream failed.
bool stream_failed(Stream &stream);
// Hands what is buffered to the system: 0 or -1.
int flush_stream(Stream &stream);
// True when all `count` bytes were written (so true for 0).
bool write_all(Stream &stream, const void *buffer, std::size_t count);
// Positions the stream `offset` bytes from `origin`, in 64 bits: 0 or -1.
int seek_stream(Stream &stream, std::int64_t offset, SeekOrigin origin);

using platform::descriptor_mtime;
using platform::remove_file;
using platform::set_file_times;

}  // namespace tolvex

#endif
