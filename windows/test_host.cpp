// test-host SCRIPT: loads TOLVEX32.DLL as any host does, with LoadLibraryA
// (the application's directory first) and GetProcAddress, and runs the
// actions of SCRIPT, one a line:
//
//   env NAME=VALUE          sets a variable of the process (VALUE may be empty)
//   unset NAME              removes it
//   cd DIRECTORY            changes the current directory
//   running                 prints TolvexGetRunning()
//   via name|ordinal        the entry points that later calls use: those
//                           GetProcAddress found by name (at the start) or
//                           those it found by ordinal (1 Tolvex, 2
//                           TolvexGetRunning)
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
//
// After "loaded PATH" the host prints "process bits B wow64 W": 32 or 64,
// and 1 when it is a 32-bit process on 64-bit Windows.  A 32-bit host calls
// every entry point through a stub that pushes the arguments and reads the
// stack pointer and the callee-saved registers after the return; each call
// then prints "frame NAME shift S saved K": S the bytes by which the stack
// pointer moved over the call (0 when the entry removed its arguments, as
// stdcall does; -16 for a Tolvex that left them to the caller), K 1 when
// ebx, esi and edi came back as they were.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "base/owned_file.h"
#include "base/platform.h"
#include "tolvex32.h"

namespace {

using TolvexEntry = std::int32_t(TOLVEX_CALL *)(std::uint32_t, const char *, char *, std::int32_t);
using RunningEntry = std::int32_t(TOLVEX_CALL *)();
using EntryNotification = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
using AnyEntry = void (*)();

// Bytes past the buffer that must come back unchanged.
constexpr std::size_t guard_size = 64;
constexpr unsigned char guard_byte = 0xA5;

// The entry points as GetProcAddress gave them, by name and by ordinal.
struct Entries {
  AnyEntry tolvex = nullptr;
  AnyEntry running = nullptr;
};

struct Library {
  HMODULE module = nullptr;
  Entries by_name;
  Entries by_ordinal;
  const Entries *calls = &by_name;  // what the calls go through
};

#if defined(__i386__)
// What measured_call found after a call.  The stub reads the offsets of
// its fields, which the static_asserts below hold.
struct Frame {
  std::int32_t stack_shift = 0;  // stack pointer after the return minus before the pushes
  std::uint32_t registers[3] = {0x5EB05EB0u, 0x5E515E51u, 0x5ED15ED1u};  // ebx, esi, edi: in, then out
  std::uint32_t stack_before = 0;
};
static_assert(offsetof(Frame, registers) == 4 && offsetof(Frame, stack_before) == 16);
constexpr Frame fresh_frame{};

// measured_call(entry, arguments, count, frame): pushes arguments[count-1]
// down to arguments[0] onto a stack aligned to 16 bytes at the call, loads
// ebx, esi and edi from frame->registers, calls entry, and stores the
// registers and the stack pointer's shift into *frame; returns eax.
extern "C" std::int32_t measured_call(AnyEntry entry, const std::uint32_t *arguments, std::uint32_t count,
                                      Frame *frame);
asm(R"(
  .text
  .globl _measured_call
_measured_call:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 16(%ebp), %edx
  leal 0(,%edx,4), %eax
  movl %esp, %ecx
  subl %eax, %ecx
  andl $-16, %ecx
  addl %eax, %ecx
  movl %ecx, %esp
  movl 20(%ebp), %eax
  movl %esp, 16(%eax)
  movl 12(%ebp), %ecx
1:
  testl %edx, %edx
  jz 2f
  decl %edx
  pushl (%ecx,%edx,4)
  jmp 1b
2:
  movl 4(%eax), %ebx
  movl 8(%eax), %esi
  movl 12(%eax), %edi
  call *8(%ebp)
  movl 20(%ebp), %ecx
  movl %esp, %edx
  subl 16(%ecx), %edx
  movl %edx, (%ecx)
  movl %ebx, 4(%ecx)
  movl %esi, 8(%ecx)
  movl %edi, 12(%ecx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

std::int32_t call_entry(const char *name, AnyEntry entry, const std::uint32_t *arguments, std::uint32_t count) {
  Frame frame;
  const std::int32_t result = measured_call(entry, arguments, count, &frame);
  const bool saved = std::equal(std::begin(frame.registers), std::end(frame.registers), fresh_frame.registers);
  std::printf("frame %s shift %ld saved %d\n", name, static_cast<long>(frame.stack_shift), saved ? 1 : 0);
  return result;
}

std::int32_t call_tolvex(const Library &library, std::uint32_t owner, const char *text, char *buffer,
                         std::int32_t size) {
  const std::uint32_t arguments[] = {owner, reinterpret_cast<std::uint32_t>(text), reinterpret_cast<std::uint32_t>(buffer),
                                     static_cast<std::uint32_t>(size)};
  return call_entry("Tolvex", library.calls->tolvex, arguments, 4);
}

std::int32_t call_running(const Library &library) {
  return call_entry("TolvexGetRunning", library.calls->running, nullptr, 0);
}
#else
std::int32_t call_tolvex(const Library &library, std::uint32_t owner, const char *text, char *buffer,
                         std::int32_t size) {
  return reinterpret_cast<TolvexEntry>(library.calls->tolvex)(owner, text, buffer, size);
}

std::int32_t call_running(const Library &library) {
  return reinterpret_cast<RunningEntry>(library.calls->running)();
}
#endif

tolvex::OwnedFile held;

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
  const std::int32_t result = call_tolvex(library, owner, text, buffer, size);
  bool intact = std::memchr(buffer, '\0', static_cast<std::size_t>(size)) != nullptr;
  for (std::size_t i = static_cast<std::size_t>(size); i < area.size(); ++i) intact = intact && area[i] == guard_byte;
  const std::int32_t running = call_running(library);
  std::printf("call %d result %ld running %ld intact %d\n", number, static_cast<long>(result),
              static_cast<long>(running), intact ? 1 : 0);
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

bool run_line(Library &library, std::string &line, int &calls) {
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
    held.close();
    return true;
  }
  if (verb == "release") {
    held.release();  // the claim given up, the file left where it is
    return true;
  }
  if (verb == "read") {
    HANDLE file = CreateFileA(rest, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("read %d\n", file != INVALID_HANDLE_VALUE ? 1 : 0);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return true;
  }
  if (verb == "running") {
    std::printf("running %ld\n", static_cast<long>(call_running(library)));
    return true;
  }
  if (verb == "via") {
    if (std::strcmp(rest, "name") != 0 && std::strcmp(rest, "ordinal") != 0) return false;
    library.calls = std::strcmp(rest, "name") == 0 ? &library.by_name : &library.by_ordinal;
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
  const auto entry = [&library](LPCSTR name) {
    return reinterpret_cast<AnyEntry>(GetProcAddress(library.module, name));
  };
  library.by_name = {entry("Tolvex"), entry("TolvexGetRunning")};
  library.by_ordinal = {entry(MAKEINTRESOURCEA(1)), entry(MAKEINTRESOURCEA(2))};
  for (const Entries *entries : {&library.by_name, &library.by_ordinal}) {
    if (entries->tolvex == nullptr || entries->running == nullptr) {
      std::printf("entry-missing\n");
      return 2;
    }
  }
  char loaded[MAX_PATH] = "";
  GetModuleFileNameA(library.module, loaded, sizeof loaded);
  std::printf("loaded %s\n", loaded);
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  std::printf("process bits %d wow64 %d\n", static_cast<int>(sizeof(void *) * 8), wow64 ? 1 : 0);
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
