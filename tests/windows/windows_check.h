// Helpers of the Windows checks: running a program and reading what it
// printed, files as bytes, the build directories.
#ifndef TOLVEX_TESTS_WINDOWS_CHECK_H
#define TOLVEX_TESTS_WINDOWS_CHECK_H

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace windows_check {

struct Outcome {
  int status = -1;  // exit code, or -1 when the program did not exit normally
  std::string out;  // standard output
};

// Single quotes for the shell.
inline std::string quoted(const std::string &word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line; standard error goes to the test's own.
inline Outcome run(const std::string &command) {
  Outcome outcome;
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) outcome.out.append(chunk, got);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::string file_bytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The build directories that windows/build.sh fills.
inline std::filesystem::path win32_bin() { return std::filesystem::path(TOLVEX_WIN32_DIR) / "bin"; }
inline std::filesystem::path win64_bin() { return std::filesystem::path(TOLVEX_WIN64_DIR) / "bin"; }

}  // namespace windows_check

#endif
