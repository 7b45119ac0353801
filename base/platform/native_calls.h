// The system's own calls behind routines of platform.h, one set for each
// platform (platform_posix.cpp, platform_win32.cpp).  The file calls are
// named only by the standard table; everything else calls the routines of
// platform.h, which go through the table in force.
#ifndef TOLVEX_NATIVE_CALLS_H
#define TOLVEX_NATIVE_CALLS_H

#include "base/owned_file.h"
#include "base/platform.h"

namespace tolvex::platform::native {

bool create_private_file(const char *name, bool take_leftover, OwnedFile &out);
int set_file_times(const char *name, std::int64_t time);
int remove_file(const char *name);
std::FILE *open_regular_file(const char *name, bool &not_regular);
std::FILE *create_new_file(const char *name);
FileAtName read_file_start(const char *name, char *buffer, std::size_t size, std::size_t &got);
int flush_to_disk(std::FILE *file);
int make_file_shareable(std::FILE *file);
int replace_file(const char *from, const char *to);
int rename_to_new_name(const char *from, const char *to);
int remove_directory(const char *name);
int seek_file(std::FILE *file, std::int64_t offset, int origin);

#if !defined(_WIN32)
// The process's umask (permission bits a new file does not get), without
// changing it where the system can tell it (umask_posix.cpp).
unsigned current_umask();
#endif

// The fallback of temp_directory, when the environment names no directory.
bool fallback_temp_directory(char *dest, std::size_t size, bool &made_for_call);

}  // namespace tolvex::platform::native

#endif
