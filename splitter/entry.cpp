// The exported entry points.
#include <atomic>

#include "splitter/call.h"
#include "tolvex32.h"

namespace tolvex::splitter {
namespace {

// Raised on entry to Tolvex and lowered on its way out; read from any thread.
// The only state the calls of a process share.
std::atomic<std::int32_t> running_count{0};

}  // namespace
}  // namespace tolvex::splitter

extern "C" TOLVEX_EXPORT std::int32_t TOLVEX_CALL Tolvex(std::uint32_t owner, const char *commandText, char *buffer,
                                                        std::int32_t bufferSize) {
  ++tolvex::splitter::running_count;
  const std::int32_t result = tolvex::splitter::run_text(owner, commandText, buffer, bufferSize);
  --tolvex::splitter::running_count;
  return result;
}

extern "C" TOLVEX_EXPORT std::int32_t TOLVEX_CALL TolvexGetRunning(void) {
  return tolvex::splitter::running_count.load() != 0 ? 1 : 0;
}
