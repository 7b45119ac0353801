// A dynamic-linker audit module (LD_AUDIT) for runs that must not see a
// tolvex installed on this machine: for the project's own libraries
// (libnusk32.so, libtolvex32.so...) every place the linker takes from its
// cache or from the system's directories is turned down.  What a run names
// itself (a path, a run path, LD_LIBRARY_PATH) is left alone, so a test
// shows what the programs and libraries find by their own means.
#include <link.h>

#include <cstring>
#include <string_view>

// The linker looks these two up by name: seen whatever the build hides.
#define AUDIT_ENTRY extern "C" __attribute__((visibility("default")))

AUDIT_ENTRY unsigned int la_version(unsigned int) { return LAV_CURRENT; }

AUDIT_ENTRY char *la_objsearch(const char *name, uintptr_t *, unsigned int flag) {
  const char *slash = std::strrchr(name, '/');
  const std::string_view file = slash != nullptr ? slash + 1 : name;
  const bool ours = file == "libnusk32.so" || file.substr(0, 14) == "libtolvex32.so";
  if (ours && (flag == LA_SER_CONFIG || flag == LA_SER_DEFAULT)) return nullptr;
  return const_cast<char *>(name);
}
