// Win32 side of the platform layer.
// rand_s is declared only when this is defined before the C library's headers.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/platform.h"
#include "native_calls.h"

namespace tolvex::platform {
namespace {

// FILETIME counts 100-nanosecond ticks from 1601; time_t seconds from 1970.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t epoch_gap_seconds = 11644473600;

HANDLE descriptor_handle(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

bool same_file(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// This process's user, and a security descriptor that makes it the owner of
// a new file and admits nobody else.
struct OwnerOnly {
  alignas(SID) unsigned char user[SECURITY_MAX_SID_SIZE];
  alignas(ACL) unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
};

bool make_owner_only(OwnerOnly &made) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  alignas(TOKEN_USER) unsigned char info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenUser, info, sizeof info, &size) != 0;
  CloseHandle(token);
  if (!known || CopySid(sizeof made.user, made.user, reinterpret_cast<TOKEN_USER *>(info)->User.Sid) == 0) return false;
  auto *acl = reinterpret_cast<ACL *>(made.acl);
  if (InitializeAcl(acl, sizeof made.acl, ACL_REVISION) == 0 ||
      AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, made.user) == 0 ||
      InitializeSecurityDescriptor(&made.descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
      // The user, not the token's default owner, which for an elevated
      // administrator is the Administrators group.
      SetSecurityDescriptorOwner(&made.descriptor, made.user, FALSE) == 0 ||
      SetSecurityDescriptorDacl(&made.descriptor, TRUE, acl, FALSE) == 0 ||
      // Protected: nothing the directory would pass down is added.
      SetSecurityDescriptorControl(&made.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0)
    return false;
  made.attributes = {sizeof made.attributes, &made.descriptor, FALSE};
  return true;
}

bool owned_by(HANDLE file, PSID owner) {
  PSID found = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &found, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  const bool same = EqualSid(found, owner) != 0;
  LocalFree(descriptor);
  return same;
}

// True when `name` still leads to the file behind `held`: another process
// may have renamed it away and put a new file in its place.
bool name_leads_to(const char *name, const BY_HANDLE_FILE_INFORMATION &held) {
  HANDLE named = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool same = GetFileInformationByHandle(named, &info) != 0 && same_file(info, held);
  CloseHandle(named);
  return same;
}

}  // namespace

LibraryHandle load_encoder_library(const char *program_directory) {
  if (program_directory != nullptr && *program_directory != '\0') {
    const std::string name = std::string(program_directory) + "NUSK32.DLL";
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, wide.data(), size) == size)
      if (HMODULE library = LoadLibraryW(wide.c_str())) return reinterpret_cast<LibraryHandle>(library);
  }
  // A bare name: the system's search, which looks in the application's
  // directory first.
  return reinterpret_cast<LibraryHandle>(LoadLibraryA("NUSK32.DLL"));
}

EntryAddress library_entry(LibraryHandle library, const char *name) {
  return reinterpret_cast<EntryAddress>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void release_library(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

int stream_descriptor(std::FILE *file) { return _fileno(file); }

void set_binary_mode(std::FILE *file) { _setmode(_fileno(file), _O_BINARY); }

bool stream_seekable(std::FILE *file) { return GetFileType(descriptor_handle(_fileno(file))) == FILE_TYPE_DISK; }

bool descriptor_is_directory(int descriptor) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(descriptor_handle(descriptor), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::int64_t descriptor_mtime(int descriptor) {
  const HANDLE file = descriptor_handle(descriptor);
  FILETIME written{};
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileTime(file, nullptr, nullptr, &written) == 0)
    return static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  return ticks / ticks_per_second - epoch_gap_seconds;
}

int native::set_file_times(const char *name, std::int64_t time) {
  // FILETIME cannot go before 1601 nor past its signed 64-bit tick count.
  if (time < -epoch_gap_seconds || time > INT64_MAX / ticks_per_second - epoch_gap_seconds) return -1;
  const auto ticks = static_cast<std::uint64_t>((time + epoch_gap_seconds) * ticks_per_second);
  const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = CreateFileA(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const bool set = SetFileTime(file, nullptr, &when, &when) != 0;
  CloseHandle(file);
  return set ? 0 : -1;
}

int native::remove_file(const char *name) { return DeleteFileA(name) != 0 ? 0 : -1; }

namespace {

// -1 with errno set from the failed move's reason.
int move_failed() {
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    default: errno = EIO; break;
  }
  return -1;
}

}  // namespace

int native::replace_file(const char *from, const char *to) {
  // std::rename on Windows refuses to replace an existing file.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : move_failed();
}

int native::rename_to_new_name(const char *from, const char *to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0 ? 0 : move_failed();
}

int native::flush_to_disk(std::FILE *file) {
  if (std::fflush(file) != 0) return -1;
  if (FlushFileBuffers(descriptor_handle(_fileno(file))) != 0) return 0;
  errno = EIO;
  return -1;
}

std::FILE *native::open_regular_file(const char *name, bool &not_regular) {
  not_regular = false;
  std::FILE *file = std::fopen(name, "rb");
  if (file == nullptr) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE handle = descriptor_handle(_fileno(file));
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    not_regular = true;
    std::fclose(file);
    return nullptr;
  }
  return file;
}

std::int64_t stream_size(std::FILE *file) {
  const HANDLE handle = descriptor_handle(_fileno(file));
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

bool native::create_private_file(const char *name, bool take_leftover, OwnedFile &out) {
  out = OwnedFile();
  OwnerOnly owner_only;
  if (!make_owner_only(owner_only)) return false;
  // While the slice is written nobody else may open the file for writing;
  // readers may, and we may delete it.  A reparse point is opened as itself,
  // so a link is never followed.
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, &owner_only.attributes,
                            take_leftover ? OPEN_ALWAYS : CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // A file that existed before is taken over only when it is a plain file of
  // ours with no second name.
  const bool ours = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                    (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    info.nNumberOfLinks == 1 && owned_by(file, owner_only.user) && name_leads_to(name, info);
  // The claim outlives the write handle and holds no write access, so that
  // the encoder may open the file with any share mode: a second handle that
  // only reads, with an exclusive lock on a byte no file reaches.  A second
  // splitter cannot take that lock and gives up before it changes anything.
  HANDLE claim = ours ? CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                      : INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION claimed{};
  OVERLAPPED claim_byte{};
  claim_byte.OffsetHigh = 0x40000000;
  auto *acl = reinterpret_cast<ACL *>(owner_only.acl);
  const bool locked =
      claim != INVALID_HANDLE_VALUE && GetFileInformationByHandle(claim, &claimed) != 0 && same_file(claimed, info) &&
      LockFileEx(claim, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &claim_byte) != 0 &&
      // Only now is the file ours to empty, and its access list is narrowed
      // like a new one's.
      SetEndOfFile(file) != 0 &&
      SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, acl, nullptr) == ERROR_SUCCESS;
  const int descriptor = locked ? _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY) : -1;
  std::FILE *stream = descriptor >= 0 ? _fdopen(descriptor, "w+b") : nullptr;
  if (stream == nullptr) {
    if (descriptor >= 0)
      _close(descriptor);
    else
      CloseHandle(file);
    if (claim != INVALID_HANDLE_VALUE) CloseHandle(claim);
    // Made by us just now (the name was new): nothing of it stays.
    if (!take_leftover) DeleteFileA(name);
    errno = EACCES;
    return false;
  }
  out = OwnedFile(stream, name, reinterpret_cast<std::intptr_t>(claim));
  return true;
}

void release_claim(std::intptr_t claim) {
  if (claim != -1) CloseHandle(reinterpret_cast<HANDLE>(claim));
}


FileIdentity identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0) return {};
  return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

FileIdentity name_identity(const char *name) {
  HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  const FileIdentity identity = identity_of(file);
  CloseHandle(file);
  return identity;
}

FileIdentity descriptor_identity(int descriptor) { return identity_of(descriptor_handle(descriptor)); }

FileAtName native::read_file_start(const char *name, char *buffer, std::size_t size, std::size_t &got) {
  got = 0;
  // A reparse point is opened as itself, and then is no regular file.
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileAtName::none : FileAtName::other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD read_bytes = 0;
  const bool read = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                    (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    ReadFile(file, buffer, static_cast<DWORD>(size), &read_bytes, nullptr) != 0;
  CloseHandle(file);
  if (!read) return FileAtName::other;
  got = read_bytes;
  return FileAtName::regular;
}

std::FILE *native::create_new_file(const char *name) {
  OwnerOnly owner_only;
  if (!make_owner_only(owner_only)) {
    errno = EACCES;
    return nullptr;
  }
  // A reparse point at the name is opened as itself, so CREATE_NEW fails on
  // it instead of following it.
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            &owner_only.attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY);
  std::FILE *stream = descriptor >= 0 ? _fdopen(descriptor, "w+b") : nullptr;
  if (stream == nullptr) {
    if (descriptor >= 0)
      _close(descriptor);
    else
      CloseHandle(file);
    DeleteFileA(name);
    errno = EIO;
  }
  return stream;
}

int native::make_file_shareable(std::FILE *file) {
  // The access list of the directory, as a file made there normally gets.
  ACL empty{};
  if (InitializeAcl(&empty, sizeof empty, ACL_REVISION) == 0) return -1;
  return SetSecurityInfo(descriptor_handle(_fileno(file)), SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, &empty,
                         nullptr) == ERROR_SUCCESS
             ? 0
             : -1;
}

bool random_bytes(void *dest, std::size_t count) {
  auto *p = static_cast<unsigned char *>(dest);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    p[i] = static_cast<unsigned char>(value);
  }
  return true;
}

bool native::fallback_temp_directory(char *dest, std::size_t size, bool &made_for_call) {
  // The root of the current drive: the empty directory text.
  made_for_call = false;
  if (size == 0) return false;
  dest[0] = '\0';
  return true;
}

int native::remove_directory(const char *name) { return RemoveDirectoryA(name) != 0 ? 0 : -1; }

// fseek takes a 32-bit long here; _fseeki64 reaches the whole file.
int native::seek_file(std::FILE *file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0 ? 0 : -1;
}

int make_private_directory(const char *name) {
  OwnerOnly owner_only;
  if (!make_owner_only(owner_only)) {
    errno = EACCES;
    return -1;
  }
  if (CreateDirectoryA(name, &owner_only.attributes) != 0) return 0;
  errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
  return -1;
}


namespace {

// Text of code page `from` as UTF-16; false for bytes that are no valid
// text of that code page.
bool to_wide(UINT from, std::string_view text, std::wstring &wide) {
  wide.clear();
  if (text.empty()) return true;
  const int length = static_cast<int>(text.size());
  const int count = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (count <= 0) return false;
  wide.resize(static_cast<std::size_t>(count));
  return MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), count) == count;
}

// UTF-16 as text of code page `to`; false when a character has no exact
// form there (a best fit, "e" for "\u00e9", would name another file).
bool from_wide(UINT to, const std::wstring &wide, std::string &text) {
  text.clear();
  if (wide.empty()) return true;
  const int length = static_cast<int>(wide.size());
  // UTF-8 has every character, and takes neither flag nor default.
  const bool exact_only = to != CP_UTF8 && GetACP() != CP_UTF8;
  const DWORD flags = exact_only ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL defaulted = FALSE;
  BOOL *const defaulted_at = exact_only ? &defaulted : nullptr;
  const int count = WideCharToMultiByte(to, flags, wide.data(), length, nullptr, 0, nullptr, defaulted_at);
  if (count <= 0 || defaulted) return false;
  text.resize(static_cast<std::size_t>(count));
  return WideCharToMultiByte(to, flags, wide.data(), length, text.data(), count, nullptr, defaulted_at) == count &&
         !defaulted;
}

}  // namespace

bool name_to_utf8(std::string_view name, std::string &utf8) {
  std::wstring wide;
  return to_wide(CP_ACP, name, wide) && from_wide(CP_UTF8, wide, utf8);
}

bool name_from_utf8(std::string_view utf8, std::string &name) {
  std::wstring wide;
  return to_wide(CP_UTF8, utf8, wide) && from_wide(CP_ACP, wide, name);
}

std::int64_t environment_value(const char *name, char *dest, std::size_t size) {
  // Read from the process environment itself, so that a change the host made
  // through any runtime is seen.
  const auto room = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
  dest[0] = '\0';
  SetLastError(ERROR_SUCCESS);
  const DWORD got = GetEnvironmentVariableA(name, dest, room);
  // Zero is also the length of a variable set to the empty text.
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return -1;
  if (got < room) return got;
  // Too long: the answer is the room it needs, its terminator included.
  dest[0] = '\0';
  return static_cast<std::int64_t>(got) - 1;
}

}  // namespace tolvex::platform

// The library's entry notification: nothing to prepare at attach nor to
// release at detach, and loading never fails on its account.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
