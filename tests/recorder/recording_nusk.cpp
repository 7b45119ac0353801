// A stand-in encoder for the tests: it records every call it receives and
// fails on request.  Controlled by the environment at each call:
//   TOLVEX_REC_LOG     file to which one line per call is appended
//   TOLVEX_REC_TEMP    the temporary file's name (else the last word)
//   TOLVEX_REC_TEXT    text to leave in the output area
//   TOLVEX_REC_RESULT  result to return (default 0)
//   TOLVEX_REC_ERRNO   errno to set before returning
//   TOLVEX_REC_CHANGE  "append:PATH" adds a byte to the file PATH, "bump:PATH"
//                      adds one to its last byte: a source that changes
//                      while it is cut
//   TOLVEX_REC_PAUSE_AT  a volume number: its call makes the file
//                      TOLVEX_REC_LOG".paused" and waits until the file
//                      TOLVEX_REC_LOG".resume" appears, so that a test
//                      interrupts the cut while a known volume is written
// Built with RECORDER_DIGEST_ENTRY it exports NuskSha256 too, recorded
// alike, so that the splitter hands it the file's digest.
// A line holds, tab-separated: owner, argument text, room, the slice's size,
// its CRC-32, its modification time, its permission bits, and what
// TolvexGetRunning answered.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/encoder_command.h"
#include "nusk32.h"
#include "base/checksum.h"

namespace {

const char *setting(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Asks the splitter that loaded us whether a call is in progress.
int splitter_running() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&splitter_running), &info) == 0) return -1;
  std::string path(info.dli_fname);
  path = path.substr(0, path.rfind('/') + 1) + "libtolvex32.so";
  void *splitter = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (splitter == nullptr) return -1;
  auto running = reinterpret_cast<int32_t (*)()>(dlsym(splitter, "TolvexGetRunning"));
  const int answer = running != nullptr ? running() : -1;
  dlclose(splitter);
  return answer;
}

// Changes a file as TOLVEX_REC_CHANGE asks.
void change_file(const std::string &request) {
  const std::size_t colon = request.find(':');
  if (colon == std::string::npos) return;
  const std::string how = request.substr(0, colon), path = request.substr(colon + 1);
  std::FILE *file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return;
  if (how == "append") {
    std::fseek(file, 0, SEEK_END);
    std::fputc('+', file);
  } else if (how == "bump" && std::fseek(file, -1, SEEK_END) == 0) {
    const int last = std::fgetc(file);
    std::fseek(file, -1, SEEK_END);
    std::fputc((last + 1) & 0xFF, file);
  }
  std::fclose(file);
}

}  // namespace

namespace {

int32_t record_call(uint32_t owner, const char *arguments, char *output, int32_t room) {
  std::string temp = setting("TOLVEX_REC_TEMP", "");
  if (temp.empty()) {
    const char *space = std::strrchr(arguments, ' ');
    temp = space != nullptr ? space + 1 : arguments;
  }
  long size = -1;
  uint32_t crc = tolvex::crc32_start;
  long long mtime = -1;
  unsigned mode = 0;
  if (std::FILE *slice = std::fopen(temp.c_str(), "rb")) {
    unsigned char block[4096];
    size = 0;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, slice)) > 0;) {
      size += static_cast<long>(got);
      crc = tolvex::update_crc32(crc, block, got);
    }
    struct stat status {};
    if (fstat(fileno(slice), &status) == 0) {
      mtime = static_cast<long long>(status.st_mtime);
      mode = status.st_mode & 0777;
    }
    std::fclose(slice);
  }
  if (std::FILE *log = std::fopen(setting("TOLVEX_REC_LOG", "/dev/null"), "ab")) {
    std::fprintf(log, "%u\t%s\t%d\t%ld\t%u\t%lld\t%o\t%d\n", owner, arguments, room, size, ~crc, mtime, mode,
                 splitter_running());
    std::fclose(log);
  }
  change_file(setting("TOLVEX_REC_CHANGE", ""));
  const long pause_at = std::atol(setting("TOLVEX_REC_PAUSE_AT", "0"));
  if (pause_at != 0 && std::strncmp(arguments, "-O", 2) == 0 &&
      tolvex::packed_volume_no(static_cast<std::uint32_t>(std::atol(arguments + 2))) == pause_at) {
    if (std::FILE *paused = std::fopen((std::string(setting("TOLVEX_REC_LOG", "/dev/null")) + ".paused").c_str(), "wb"))
      std::fclose(paused);
    const std::string resume = std::string(setting("TOLVEX_REC_LOG", "/dev/null")) + ".resume";
    struct stat there {};
    while (stat(resume.c_str(), &there) != 0) usleep(10000);
  }
  const std::string text = setting("TOLVEX_REC_TEXT", "");
  if (!text.empty() && room > 0) {
    const std::size_t fits = std::min(text.size(), static_cast<std::size_t>(room) - 1);
    std::memcpy(output, text.data(), fits);
    output[fits] = '\0';
  }
  errno = std::atoi(setting("TOLVEX_REC_ERRNO", "0"));
  return std::atoi(setting("TOLVEX_REC_RESULT", "0"));
}

}  // namespace

#if !defined(RECORDER_NO_ENTRY)
extern "C" NUSK_EXPORT int32_t Nusk(uint32_t owner, const char *arguments, char *output, int32_t room) {
  return record_call(owner, arguments, output, room);
}
#else
extern "C" NUSK_EXPORT int32_t Nusk_missing(uint32_t owner, const char *arguments, char *output, int32_t room) {
  return record_call(owner, arguments, output, room);
}
#endif
#if defined(RECORDER_DIGEST_ENTRY)
extern "C" NUSK_EXPORT int32_t NuskSha256(uint32_t owner, const char *arguments, char *output, int32_t room) {
  return record_call(owner, arguments, output, room);
}
#endif
