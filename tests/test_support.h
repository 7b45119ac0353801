// Small file helpers shared by the tests.
#ifndef TOLVEX_TEST_SUPPORT_H
#define TOLVEX_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string of its
    // own.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvex-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the test program.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, while the other object may still be
  // using it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the test body in `dir` and goes back afterwards.
class InDirectory {
 public:
  // The old directory is stored by the initializer, before the body changes it for the whole
  // process.
  explicit InDirectory(const std::string &dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
  // The temporary stream closes at the end of the statement, so the bytes can be read back on
  // return; earlier content is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators skip no whitespace; a file that cannot be opened gives an empty
  // string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string random_bytes(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on each run.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The names in a directory, sorted.
inline std::vector<std::string> directory_names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

// What another user who may write a directory does to a file being
// written there: it goes to "stolen" in the same directory, and a file of
// theirs ("foreign") takes its name.
inline void swap_for_a_foreign_file(const std::string &name) {
  const std::filesystem::path path(name);
  std::filesystem::rename(path, path.parent_path() / "stolen");
  write_file(name, "foreign");
}

inline bool exists(const std::string &path) {
  struct stat status {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    // The value is copied because the setenv or unsetenv below may invalidate getenv's pointer.
    if (const char *old = std::getenv(name)) old_ = old, had_ = true;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    // Nested objects for one variable unwind in reverse: with "/a/" set and then "", the inner one
    // brings back "/a/".
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::string old_;
  // Tells a variable set to the empty text from one not set, since old_ is empty for both.
  bool had_ = false;
};

}  // namespace test_support

#endif
