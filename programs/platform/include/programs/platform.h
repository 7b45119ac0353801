// The programs' own platform layer: what only a program does with the
// system (a directory of its run, interruptions, the console, where its
// own file is).  The libraries have theirs in base/platform; these two are
// the only code that knows POSIX from Win32.  Only the programs see this
// header.
#ifndef TOLVEX_PROGRAMS_PLATFORM_H
#define TOLVEX_PROGRAMS_PLATFORM_H

#include <cstdint>
#include <string>

namespace tolvex::program_platform {

// The directory that holds the running program's own file as the system
// knows it (/proc/self/exe on Linux, GetModuleFileNameW on Windows), so
// symbolic links and the name it was started by play no part.  It ends with
// a separator; empty when the system cannot tell.  On Windows the text is
// UTF-8, for platform::load_encoder_library alone.
std::string program_directory();

// A directory of one run of a program, held for the run's whole life by a
// lock on the file run_lock_name inside it, so that no other run (in this
// or another PID namespace) takes it for stale.
struct RunDirectory {
  std::string path;
  std::intptr_t lock = -1;  // what holds the lock (descriptor or handle)
};
inline constexpr const char *run_lock_name = "tolvex-run.lock";
// Makes a directory for this run alone inside `base` (the current
// directory when empty): "tolvex-run-", the process id, '-' and a random
// part, owner-only, its lock held.  False when it cannot be made.
bool make_run_directory(const char *base, RunDirectory &made);
// Removes the run directories in `base` that belong to this user and that
// no run holds (and whose process id names no process here), with the
// files in them.
void remove_stale_run_directories(const char *base);
// Removes a run directory of this run and the files in it, then gives up
// its lock.
void remove_run_directory(RunDirectory &made);
// A write into a closed pipe or past the file size limit fails with
// EPIPE or EFBIG like any write error, instead of ending the program by a
// signal that leaves its temporary files behind.
void write_failures_as_errors();
// Has `handler` run when the program is interrupted (Ctrl-C) or asked to
// terminate; the program then ends with the usual status for that.  The
// handler may only remove files and directories by name
// (platform::remove_file, platform::remove_directory) and write prepared
// text (write_standard_error).
void on_interruption(void (*handler)());
// Writes `text` to standard error at once, unbuffered: what an interruption
// handler may still say.
void write_standard_error(const char *text);
// Between the two, an interruption waits: a file made and the note of it
// for the handler become one step.  Not nested.
void hold_interruptions();
void release_interruptions();

}  // namespace tolvex::program_platform

#endif
