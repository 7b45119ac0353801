// The process's umask on POSIX, where Linux tells it in /proc.
#include <sys/stat.h>

#include <cstdio>

#include "native_calls.h"

namespace tolvex::platform {

// Read without changing it where the system tells it (Linux: the Umask
// line of /proc/self/status), since changing it even for a moment would
// affect the files that other threads create meanwhile; elsewhere set and
// put back at once.
unsigned native::current_umask() {
  if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return value;
  }
  const mode_t mask = umask(022);
  umask(mask);
  return static_cast<unsigned>(mask);
}

}  // namespace tolvex::platform
