// The libraries' layer that knows the operating system (the programs have
// their own, programs/platform, for what only a program does).  Everything
// above it is written once; platform_posix.cpp and platform_win32.cpp each
// provide these routines for their system.
#ifndef TOLVEX_PLATFORM_H
#define TOLVEX_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/owned_file.h"

namespace tolvex::platform {

// --- What differs in names -------------------------------------------------

#if defined(_WIN32)
inline constexpr char path_separator = '\\';
// Windows names are code page 932 text with three separators.
inline constexpr bool dbcs_names = true;
// The separators as bytes, which in UTF-8 text are never part of another
// character.
inline constexpr std::string_view name_separators = "\\/:";
#else
inline constexpr char path_separator = '/';
// POSIX names are UTF-8 and '/' is the only separator.
inline constexpr bool dbcs_names = false;
inline constexpr std::string_view name_separators = "/";
#endif

// Volumes keep a file's name as UTF-8 text, so that it means the same
// characters wherever it is read; these convert between that and the names
// the system's calls take here (POSIX: UTF-8 already, kept as it is;
// Windows: the ANSI code page).
// The UTF-8 form of a name.  Windows: false when the name is no valid text
// of the ANSI code page.
bool name_to_utf8(std::string_view name, std::string &utf8);
// The system's form of a UTF-8 name.  Windows: false when the text is no
// valid UTF-8 or a character has no exact form in the ANSI code page.
bool name_from_utf8(std::string_view utf8, std::string &name);

// Removes an empty directory; 0 or -1.
int remove_directory(const char *name);
// Makes a new directory that only this user may use; 0, or -1 with errno
// set (EEXIST when the name is taken).
int make_private_directory(const char *name);

// The directory for temporary files, the one lookup of the library and both
// programs: the value of TEMP, else TMP, else TMPDIR.  A variable set to the
// empty text counts as set and, like none set, gives the fallback: on
// Windows the empty text, the root of the current drive; on POSIX a
// directory private to the user in /tmp, made owner-only when missing and
// used only when it is the user's own, mode 0700 and no link, and when that
// name is taken by anything else a fresh private directory with a random
// name, which `made_for_call` then asks the caller to remove
// (remove_directory) when it is done.  Written into `dest` of `size` bytes
// without a final separator; false when the value does not fit or no
// directory can be had.
bool temp_directory(char *dest, std::size_t size, bool &made_for_call);

// --- Encoder library -------------------------------------------------------

using LibraryHandle = void *;
using EntryAddress = void (*)();

// Loads the encoder library.  With a `program_directory` (where the
// running program's own file is, UTF-8 on Windows; null or empty for none), the encoder is looked for
// there and then in the library directory beside the program's bin/.
// Without one, on POSIX, the same two places are taken from the module that
// holds this code (libtolvex32.so).  Then the system's search: on Windows
// LoadLibraryA("NUSK32.DLL"), which looks in the application's directory
// first; on POSIX the dynamic linker's standard search (never the current
// directory).  Null when it cannot be loaded.
LibraryHandle load_encoder_library(const char *program_directory);
// Null when the library has no entry of that name.
EntryAddress library_entry(LibraryHandle library, const char *name);
void release_library(LibraryHandle library);

// --- The table of file calls ------------------------------------------------

enum class FileAtName;

// Every call by which a component opens, reads, writes, changes or removes
// a file, in one table, so that a test can put in its own and bring about
// what a disk or a device does to a run (a read error at a given byte, a
// short write, a failed close or rename), and a fuzzer can keep every file
// in memory.  The routines below of the same names go through it, so no
// component reaches those calls past it; questions about a file (its
// identity, size, time or kind) are asked directly.  The table serves every
// call in the process (each library has its own); replace it only while no
// call runs.
struct SystemCalls {
  std::FILE *(*open)(const char *name, const char *mode);
  std::size_t (*read)(void *buffer, std::size_t size, std::size_t count, std::FILE *file);
  std::size_t (*write)(const void *buffer, std::size_t size, std::size_t count, std::FILE *file);
  int (*flush)(std::FILE *file);
  int (*close)(std::FILE *file);
  int (*error)(std::FILE *file);  // non-zero after a read or write error
  // Positions the stream `offset` bytes from `origin` (SEEK_SET, SEEK_CUR,
  // SEEK_END) in 64 bits on every platform, so that a file past 2 GiB is
  // reached: 0 or -1.
  int (*seek)(std::FILE *file, std::int64_t offset, int origin);
  bool (*create_private)(const char *name, bool take_leftover, OwnedFile &out);    // create_private_file
  int (*set_times)(const char *name, std::int64_t time);                           // set_file_times
  int (*remove)(const char *name);                                                  // remove_file
  std::FILE *(*open_regular)(const char *name, bool &not_regular);                  // open_regular_file
  std::FILE *(*create_new)(const char *name);                                       // create_new_file
  FileAtName (*read_start)(const char *name, char *buffer, std::size_t size, std::size_t &got);  // read_file_start
  int (*flush_to_disk)(std::FILE *file);                                            // flush_to_disk
  int (*make_shareable)(std::FILE *file);                                           // make_file_shareable
  int (*replace)(const char *from, const char *to);                                 // replace_file
  int (*rename_new)(const char *from, const char *to);                              // rename_to_new_name
  int (*remove_directory)(const char *name);                                        // remove_directory
  // Where a stream is, and back there: the joiner reads its texts again.
  int (*get_position)(std::FILE *file, std::fpos_t *position);
  int (*set_position)(std::FILE *file, const std::fpos_t *position);
};
// The table in force: the standard library's calls unless replaced.
const SystemCalls &system_calls();
// The standard library's and the system's calls, for a replacement that
// keeps most of them.
const SystemCalls &standard_system_calls();
// Null puts the standard library's calls back.
void set_system_calls(const SystemCalls *replacement);

// For its life, the table in force with one call replaced and every other
// kept, for a test that changes what one call does:
//   const ReplacedCall swapping(&SystemCalls::replace, swap_then_replace);
// One made while another lives replaces a second call on top of the
// first; each puts back the table it found, so they end in the reverse
// order of their making (as scopes do).
template <typename Call>
class ReplacedCall {
 public:
  ReplacedCall(Call SystemCalls::*member, std::type_identity_t<Call> replacement)
      : found_(&system_calls()), table_(*found_) {
    table_.*member = replacement;
    set_system_calls(&table_);
  }
  ~ReplacedCall() { set_system_calls(found_); }
  ReplacedCall(const ReplacedCall &) = delete;
  ReplacedCall &operator=(const ReplacedCall &) = delete;

 private:
  const SystemCalls *found_;
  SystemCalls table_;
};

// --- Streams and files -----------------------------------------------------

// Descriptor of an open stream.
int stream_descriptor(std::FILE *file);
// Standard input and output carry bytes unchanged (no line-end translation).
void set_binary_mode(std::FILE *file);
// True when the stream can be repositioned (a disk file, not a pipe).
bool stream_seekable(std::FILE *file);
// True when the descriptor is a directory, which opens but cannot be read.
bool descriptor_is_directory(int descriptor);

// Last-modification time of an open descriptor in whole seconds since the
// epoch, in the platform's full width; the current time when the descriptor
// has no status or is no disk file.
std::int64_t descriptor_mtime(int descriptor);
// Sets access and modification time of the named file; 0 or -1.
int set_file_times(const char *name, std::int64_t time);
// Deletes the named file; 0 or -1.
int remove_file(const char *name);
// Renames `from` to `to`, replacing a file of that name; 0, or -1 with
// errno set.
int replace_file(const char *from, const char *to);
// Renames `from` to `to` only when no file has that name: the name is
// taken in one step, so a file another program makes there meanwhile is
// never replaced.  0, or -1 with errno set (EEXIST when the name is taken).
int rename_to_new_name(const char *from, const char *to);
// Writes what the stream holds to the disk itself (its data, and the size
// it needs to be read back), so that a crash after a rename leaves either
// the old file or the whole new one.  0, or -1 with errno set.
int flush_to_disk(std::FILE *file);
// Opens an existing file for reading in binary mode, but only when it is a
// regular file: the open never waits (a FIFO without a writer), and
// anything else (a FIFO, a device, a directory) is closed again at once.
// Null with `not_regular` set for such a file; null with errno set when
// the name cannot be opened.
std::FILE *open_regular_file(const char *name, bool &not_regular);
// Size in bytes of the file behind an open stream; -1 when it has none.
std::int64_t stream_size(std::FILE *file);

// A file created for this process alone: never through a symbolic link,
// never anything but a regular file, owner-only permissions, open for
// writing and reading in binary mode, and held exclusively by its owner
// `out` (a claim that lives beside the stream, so that closing the stream
// keeps it) so that a second process with the same name fails instead of
// sharing it.  The owner removes the name and gives up the claim at its end
// unless released.  With `take_leftover`, an existing file of that name is
// taken over (emptied) when it is a regular file of this user with one link
// that nobody holds: a leftover of an interrupted run at a name that is
// ours by convention.  Without it, an existing file is never touched: the
// result is false with errno EEXIST.  False (and nothing held) when the
// file cannot be created or is held by another process.
bool create_private_file(const char *name, bool take_leftover, OwnedFile &out);
// Gives up a claim on a name (the lock of a private file); -1 is none.
void release_claim(std::intptr_t claim);

// A file as the system knows it, whatever name reaches it.
struct FileIdentity {
  std::uint64_t device = 0;  // device, or the volume's serial number
  std::uint64_t index = 0;   // inode, or the file index
  bool known = false;        // false when the name leads to no file
  bool operator==(const FileIdentity &other) const {
    return known && other.known && device == other.device && index == other.index;
  }
};
// The file a name leads to (following links, as an open would).
FileIdentity name_identity(const char *name);
FileIdentity descriptor_identity(int descriptor);

// What is at a name, looked at without following a link, and without
// opening anything but a regular file (a FIFO or a device is never opened).
enum class FileAtName {
  none,     // nothing has the name
  regular,  // a regular file, whose first bytes were read
  other,    // a link, a directory, a device, a FIFO, or a file that cannot be read
};
// Reads up to `size` bytes from the start of the regular file at `name`
// into `buffer`, `got` of them.
FileAtName read_file_start(const char *name, char *buffer, std::size_t size, std::size_t &got);

// Creates `name` new, for this process's writing (and reading back) alone:
// never over an existing file or through a link, owner-only.  Null, with errno set (EEXIST
// when the name is taken), when it cannot be made.
std::FILE *create_new_file(const char *name);
// Gives a file made by create_new_file the mode a new file of the user gets
// (0666 less the umask on POSIX), now that it is complete.  0 or -1.
int make_file_shareable(std::FILE *file);
// Fills `dest` with `count` random bytes from the system; false when it
// has none to give.
bool random_bytes(void *dest, std::size_t count);

// --- Environment -----------------------------------------------------------

// Copies the value of an environment variable with its terminator into
// `dest` of `size` bytes (at least 1) and returns its length, or -1 when the variable is
// not set.  A length of `size` or more did not fit, and `dest` is then empty.
std::int64_t environment_value(const char *name, char *dest, std::size_t size);

}  // namespace tolvex::platform

#endif
