// POSIX side of the programs' platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/platform.h"
#include "programs/platform.h"

namespace tolvex::program_platform {

std::string program_directory() {
  // The kernel's link names the executable itself, whatever link or name
  // it was started through.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", path.data(), path.size());
    if (got < 0) return {};
    if (static_cast<std::size_t>(got) < path.size()) {
      path.resize(static_cast<std::size_t>(got));
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// Takes the lock of the run directory open as `dir`: its lock file, made
// when missing, locked without waiting.  The descriptor that holds the lock,
// or -1 when another process holds it or it cannot be had.
int lock_run_directory(int dir) {
  const int lock = openat(dir, run_lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock < 0) return -1;
  struct stat status {};
  if (fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

// True when `name` (a directory or a file in `dir`) still leads to what
// `held` is open on: a stale-run sweep may have removed it meanwhile.
bool still_named(int dir, const char *name, int held) {
  struct stat named {};
  struct stat opened {};
  return fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(held, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Removes the files in the directory open as `dir`, named `name`, then the
// directory.
void empty_and_remove(int dir, const char *name) {
  if (DIR *entries = fdopendir(dup(dir))) {
    while (const dirent *entry = readdir(entries))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        platform::system_calls().remove((std::string(name) + "/" + entry->d_name).c_str());
    closedir(entries);
  }
  platform::remove_directory(name);
}

}  // namespace

bool make_run_directory(const char *base, RunDirectory &made) {
  made = RunDirectory{};
  // A sweep of another run may take a directory before its lock is held;
  // then the next one is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern =
        std::string(*base != '\0' ? base : ".") + "/tolvex-run-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    const int dir = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    const int lock = lock_run_directory(dir);
    const bool named = still_named(AT_FDCWD, pattern.c_str(), dir);
    if (lock >= 0 && named && still_named(dir, run_lock_name, lock)) {
      close(dir);
      made.path = pattern;
      made.lock = lock;
      return true;
    }
    // Not ours to keep: what is left of it goes.
    if (named) empty_and_remove(dir, pattern.c_str());
    if (lock >= 0) close(lock);
    close(dir);
  }
  return false;
}

void remove_run_directory(RunDirectory &made) {
  if (made.path.empty()) return;
  const int dir = open(made.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    empty_and_remove(dir, made.path.c_str());
    close(dir);
  }
  if (made.lock >= 0) close(static_cast<int>(made.lock));
  made = RunDirectory{};
}

void remove_stale_run_directories(const char *base) {
  const char *where = *base != '\0' ? base : ".";
  DIR *entries = opendir(where);
  if (entries == nullptr) return;
  const std::string prefix = "tolvex-run-";
  while (const dirent *entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    const std::string path = std::string(where) + "/" + name;
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat status {};
    // A live run holds its directory's lock for its whole life, even in
    // another PID namespace where its process id means nothing here; a
    // process of that id that runs here (a run of an older program that
    // held no lock) keeps its directory too.  The lock is kept while the
    // directory is removed, so that no run takes it meanwhile.
    const int lock = pid > 0 && fstat(dir, &status) == 0 && status.st_uid == geteuid() ? lock_run_directory(dir) : -1;
    if (lock >= 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) empty_and_remove(dir, path.c_str());
    if (lock >= 0) close(lock);
    close(dir);
  }
  closedir(entries);
}

void on_interruption(void (*handler)()) {
  static void (*chosen)() = nullptr;
  chosen = handler;
  struct sigaction action {};
  action.sa_handler = [](int signal_number) {
    chosen();
    // The default action again, so that the program ends as interrupted.
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
  };
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void write_failures_as_errors() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void write_standard_error(const char *text) {
  for (std::size_t left = std::strlen(text); left != 0;) {
    const ssize_t wrote = write(STDERR_FILENO, text, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

namespace {
sigset_t interruption_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}
}  // namespace

void hold_interruptions() {
  const sigset_t signals = interruption_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void release_interruptions() {
  const sigset_t signals = interruption_signals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace tolvex::program_platform
