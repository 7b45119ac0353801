// Win32 side of the programs' platform layer.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/platform.h"
#include "programs/platform.h"

namespace tolvex::program_platform {

std::string program_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  path.resize(separator + 1);
  const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size <= 0 ||
      WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), text.data(), size, nullptr, nullptr) != size)
    return {};
  return text;
}

namespace {

// Opens the lock file of the run directory `dir`, made when missing, as the
// one handle to it: a second open fails with a sharing violation while this
// handle lives.  Deleting stays allowed, so that a sweep can remove the
// directory it holds.  The handle, or INVALID_HANDLE_VALUE when another
// process holds the file or it cannot be had.
HANDLE lock_run_directory(const std::string &dir) {
  return CreateFileA((dir + "\\" + run_lock_name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes the files in `dir`, then gives up `lock` (a file of it that is
// deleted once closed), then removes the directory.
void empty_and_remove(const std::string &dir, HANDLE lock) {
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        platform::system_calls().remove((dir + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(search, &found) != 0);
    FindClose(search);
  }
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  platform::remove_directory(dir.c_str());
}

}  // namespace

bool make_run_directory(const char *base, RunDirectory &made) {
  made = RunDirectory{};
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char bytes[8];
    if (!platform::random_bytes(bytes, sizeof bytes)) return false;
    std::string name = std::string(*base != '\0' ? base : ".") + "\\tolvex-run-" + std::to_string(GetCurrentProcessId()) + "-";
    for (unsigned char b : bytes) name += digits[b % 36];
    if (platform::make_private_directory(name.c_str()) != 0) {
      if (errno != EEXIST) return false;
      continue;
    }
    // A sweep of another run may hold the new directory before us; then
    // the next one is made.
    const HANDLE lock = lock_run_directory(name);
    if (lock == INVALID_HANDLE_VALUE) continue;
    made.path = name;
    made.lock = reinterpret_cast<std::intptr_t>(lock);
    return true;
  }
  return false;
}

void remove_run_directory(RunDirectory &made) {
  if (made.path.empty()) return;
  empty_and_remove(made.path, made.lock != -1 ? reinterpret_cast<HANDLE>(made.lock) : INVALID_HANDLE_VALUE);
  made = RunDirectory{};
}

void remove_stale_run_directories(const char *base) {
  const std::string where = *base != '\0' ? base : ".";
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((where + "\\tolvex-run-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      continue;
    const std::string dir = where + "\\" + found.cFileName;
    const DWORD pid = std::strtoul(found.cFileName + 11, nullptr, 10);
    // A live run holds its lock file open for its whole life; a process of
    // that id that still runs (a run of an older program that held no lock)
    // keeps its directory too.  One that is gone cannot be opened.
    const HANDLE lock = pid != 0 ? lock_run_directory(dir) : INVALID_HANDLE_VALUE;
    if (lock == INVALID_HANDLE_VALUE) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    const bool gone = process == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
    if (process != nullptr) CloseHandle(process);
    if (gone)
      empty_and_remove(dir, lock);
    else
      CloseHandle(lock);
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
}

// Windows has no signal for a closed pipe or a file size limit: such writes
// fail as errors already.
void write_failures_as_errors() {}

namespace {

// Set once by the program, before anything can interrupt it.
void (*interruption_handler)() = nullptr;
// Held by the program while it makes a file and notes it for the handler;
// the handler, which runs on a thread of its own, waits for it.
SRWLOCK interruption_lock = SRWLOCK_INIT;

BOOL WINAPI on_console_event(DWORD) {
  AcquireSRWLockExclusive(&interruption_lock);
  interruption_handler();
  ReleaseSRWLockExclusive(&interruption_lock);
  return FALSE;  // the default handling ends the program
}

}  // namespace

void on_interruption(void (*handler)()) {
  interruption_handler = handler;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void write_standard_error(const char *text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  for (std::size_t left = std::strlen(text); left != 0;) {
    DWORD wrote = 0;
    const DWORD part = left < 0x10000 ? static_cast<DWORD>(left) : 0x10000;
    if (WriteFile(error, text, part, &wrote, nullptr) == 0 || wrote == 0) return;
    text += wrote;
    left -= wrote;
  }
}

void hold_interruptions() { AcquireSRWLockExclusive(&interruption_lock); }

void release_interruptions() { ReleaseSRWLockExclusive(&interruption_lock); }

}  // namespace tolvex::program_platform
