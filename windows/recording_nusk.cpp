// A recording NUSK32.DLL for the tests that run the Windows build: every
// call appends one line to the file that the process's TOLVEX_REC_LOG names
// (the Win32 environment, which the test host's "env" sets), tab-separated:
//   owner, the argument text, room, the size and CRC-32 of the file that
//   the argument text's last word names (the volume's slice), and what the
//   loaded TOLVEX32.DLL's TolvexGetRunning answered during the call
// (-1 when the file cannot be read or the splitter not asked).  It writes
// no volume and nothing into the output area, and returns 0.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/checksum.h"
#include "nusk32.h"
#include "tolvex32.h"

namespace {

using RunningEntry = std::int32_t(TOLVEX_CALL *)();

// Asks the splitter that called us whether a call is in progress.
long splitter_running() {
  HMODULE splitter = GetModuleHandleA("TOLVEX32.DLL");
  if (splitter == nullptr) return -1;
  const auto running =
      reinterpret_cast<RunningEntry>(reinterpret_cast<void (*)()>(GetProcAddress(splitter, "TolvexGetRunning")));
  return running != nullptr ? static_cast<long>(running()) : -1;
}

}  // namespace

extern "C" int32_t NUSK_CALL Nusk(uint32_t owner, const char *arguments, char *output, int32_t room) {
  (void)output;
  const char *space = std::strrchr(arguments, ' ');
  const std::string slice_name = space != nullptr ? space + 1 : arguments;
  long size = -1;
  std::uint32_t crc = tolvex::crc32_start;
  if (std::FILE *slice = std::fopen(slice_name.c_str(), "rb")) {
    unsigned char block[4096];
    size = 0;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, slice)) > 0;) {
      size += static_cast<long>(got);
      crc = tolvex::update_crc32(crc, block, got);
    }
    std::fclose(slice);
  }
  char log_name[MAX_PATH] = "";
  const DWORD named = GetEnvironmentVariableA("TOLVEX_REC_LOG", log_name, sizeof log_name);
  if (named == 0 || named >= sizeof log_name) return 0;
  if (std::FILE *log = std::fopen(log_name, "ab")) {
    std::fprintf(log, "%lu\t%s\t%ld\t%ld\t%lu\t%ld\n", static_cast<unsigned long>(owner), arguments,
                 static_cast<long>(room), size, static_cast<unsigned long>(~crc), splitter_running());
    std::fclose(log);
  }
  return 0;
}
