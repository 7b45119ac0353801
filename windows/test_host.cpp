// test-host SCRIPT: loads TOLVEX32.DLL as any host does, with LoadLibraryA
// (the application's directory first) and GetProcAddress, and runs the
// actions of SCRIPT, one a line:
//
//   env NAME=VALUE          sets a variable of the process (VALUE may be empty)
//   unset NAME              removes it
//   cd DIRECTORY            changes the current directory
//   running                 prints TolvexGetRunning()
//   hold PATH               claims PATH as a second splitter does while its
//                           encoder runs, until "release"
//   release                 gives up what "hold" claimed
//   read PATH               opens PATH for reading, sharing only reading, as
//                           a strict encoder might; prints "read 1" or "read 0"
//   entry                   calls the library's entry point for a thread
//                           attach and a thread detach, prints both results
//   call OWNER SIZE TEXT    one Tolvex call with the rest of the line as its
//                           command text and a buffer of SIZE bytes
//
// A call prints "call N result R running G intact I", where G is
// TolvexGetRunning() right after it and I is 1 when nothing was written
// beyond SIZE bytes and the text ends within them, then "buffer HEX" with
// the bytes of the text and "text ..." with them readable.  The host ends
// with "freed 1" after FreeLibrary.  Exit code 0, or 2 when the library or
// its entries cannot be had, or the script cannot be read or carried out.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/platform.h"
#include "tolvex32.h"

namespace {

using TolvexEntry = std::int32_t(TOLVEX_CALL *)(std::uint32_t, const char *, char *, std::int32_t);
using RunningEntry = std::int32_t(TOLVEX_CALL *)();
using EntryNotification = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

// Bytes past the buffer that must come back unchanged.
constexpr std::size_t guard_size = 64;
constexpr unsigned char guard_byte = 0xA5;

struct Library {
  HMODULE module = nullptr;
  TolvexEntry tolvex = nullptr;
  RunningEntry running = nullptr;
};

tolvex::platform::PrivateFile held;

void print_text(const char *text) {
  std::printf("buffer ");
  for (const char *p = text; *p != '\0'; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
  std::printf("\ntext ");
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n')
      std::printf("\\n");
    else if (c == '\\')
      std::printf("\\\\");
    else if (c >= 0x20 && c < 0x7F)
      std::putchar(c);
    else
      std::printf("\\x%02x", c);
  }
  std::printf("\n");
}

void call(const Library &library, int number, const char *rest) {
  char *after = nullptr;
  const auto owner = static_cast<std::uint32_t>(std::strtoul(rest, &after, 10));
  const auto size = static_cast<std::int32_t>(std::strtol(after, &after, 10));
  const char *text = *after == ' ' ? after + 1 : after;
  std::vector<unsigned char> area(static_cast<std::size_t>(size) + guard_size, guard_byte);
  char *buffer = reinterpret_cast<char *>(area.data());
  const std::int32_t result = library.tolvex(owner, text, buffer, size);
  bool intact = std::memchr(buffer, '\0', static_cast<std::size_t>(size)) != nullptr;
  for (std::size_t i = static_cast<std::size_t>(size); i < area.size(); ++i) intact = intact && area[i] == guard_byte;
  std::printf("call %d result %ld running %ld intact %d\n", number, static_cast<long>(result),
              static_cast<long>(library.running()), intact ? 1 : 0);
  print_text(intact ? buffer : "");
}

// The entry point from the loaded image's header: DllMainCRTStartup, which
// hands every notification to the library's DllMain.
void entry(const Library &library) {
  const auto *base = reinterpret_cast<const unsigned char *>(library.module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const auto notify = reinterpret_cast<EntryNotification>(
      reinterpret_cast<std::uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
  const BOOL attach = notify(library.module, DLL_THREAD_ATTACH, nullptr);
  const BOOL detach = notify(library.module, DLL_THREAD_DETACH, nullptr);
  std::printf("entry thread-attach %d thread-detach %d\n", attach, detach);
}

bool run_line(const Library &library, std::string &line, int &calls) {
  if (line.empty() || line[0] == '#') return true;
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  char *rest = space == std::string::npos ? line.data() + line.size() : line.data() + space + 1;
  if (verb == "env") {
    char *equals = std::strchr(rest, '=');
    if (equals == nullptr) return false;
    *equals = '\0';
    return SetEnvironmentVariableA(rest, equals + 1) != 0;
  }
  if (verb == "unset") {
    SetEnvironmentVariableA(rest, nullptr);
    return true;
  }
  if (verb == "cd") return SetCurrentDirectoryA(rest) != 0;
  if (verb == "hold") {
    // The slice is written and closed; the claim stays.
    if (!tolvex::platform::create_private_file(rest, true, held)) return false;
    std::fclose(held.file);
    held.file = nullptr;
    return true;
  }
  if (verb == "release") {
    tolvex::platform::release_private_file(held);
    return true;
  }
  if (verb == "read") {
    HANDLE file = CreateFileA(rest, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("read %d\n", file != INVALID_HANDLE_VALUE ? 1 : 0);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return true;
  }
  if (verb == "running") {
    std::printf("running %ld\n", static_cast<long>(library.running()));
    return true;
  }
  if (verb == "entry") {
    entry(library);
    return true;
  }
  if (verb == "call") {
    call(library, ++calls, rest);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  // Line ends as written, whatever reads the output.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) {
    std::fprintf(stderr, "usage: test-host SCRIPT\n");
    return 2;
  }
  std::FILE *script = std::fopen(argv[1], "rb");
  if (script == nullptr) {
    std::fprintf(stderr, "test-host: %s: cannot read\n", argv[1]);
    return 2;
  }
  Library library;
  library.module = LoadLibraryA("TOLVEX32.DLL");
  if (library.module == nullptr) {
    std::printf("load-error %lu\n", GetLastError());
    return 2;
  }
  library.tolvex = reinterpret_cast<TolvexEntry>(reinterpret_cast<void (*)()>(GetProcAddress(library.module, "Tolvex")));
  library.running =
      reinterpret_cast<RunningEntry>(reinterpret_cast<void (*)()>(GetProcAddress(library.module, "TolvexGetRunning")));
  if (library.tolvex == nullptr || library.running == nullptr) {
    std::printf("entry-missing\n");
    return 2;
  }
  char loaded[MAX_PATH] = "";
  GetModuleFileNameA(library.module, loaded, sizeof loaded);
  std::printf("loaded %s\n", loaded);
  std::fflush(stdout);

  std::string line;
  int calls = 0;
  bool good = true;
  for (int c = std::fgetc(script); good; c = std::fgetc(script)) {
    if (c == '\r') continue;
    if (c != '\n' && c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    good = run_line(library, line, calls);
    if (!good) std::printf("bad-line %s\n", line.c_str());
    std::fflush(stdout);
    line.clear();
    if (c == EOF) break;
  }
  std::fclose(script);
  std::printf("freed %d\n", FreeLibrary(library.module) != 0 ? 1 : 0);
  return good ? 0 : 2;
}
