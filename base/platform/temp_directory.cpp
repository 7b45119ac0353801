// The temporary directory's lookup, the same on every platform.
#include "base/platform.h"
#include "native_calls.h"

namespace tolvex::platform {

bool temp_directory(char *dest, std::size_t size, bool &made_for_call) {
  made_for_call = false;
  std::int64_t length = -1;
  for (const char *variable : {"TEMP", "TMP", "TMPDIR"}) {
    length = environment_value(variable, dest, size);
    if (length >= 0) break;
  }
  if (length >= static_cast<std::int64_t>(size)) return false;
  return length > 0 || native::fallback_temp_directory(dest, size, made_for_call);
}

}  // namespace tolvex::platform
