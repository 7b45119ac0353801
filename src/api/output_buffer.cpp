/*
 * Appends text to the caller's buffer through one shared `output`. open_output must run first; the
 * other writers all pass through out_char, which applies the size limit.
 */
#include "api/output_buffer.h"

namespace tolvex {

OutputBuffer output;

void open_output(char *buffer, std::int32_t size) {
  output.text = buffer;
  output.length = 0;
  output.capacity = size;
  buffer[0] = '\0';
}

// Text past the limit is dropped silently. With a capacity of 10, seven characters fit and the
// zero stands at index 7, so the text stays terminated after every call.
void out_char(char c) {
  if (c == '\r') return;
  // 64-bit so that a capacity near INT32_MIN cannot wrap the comparison.
  if (static_cast<std::int64_t>(output.length) >= static_cast<std::int64_t>(output.capacity) - 3) return;
  output.text[output.length++] = c;
  output.text[output.length] = '\0';
}

void out_text(const char *text) {
  while (*text != '\0') out_char(*text++);
}

void report(const char *subject, const char *message) {
  out_text(subject);
  out_text(message);
  out_text("\r\n");
}

void usage() {
  out_text("tolvex 1.12 Multi-Volume ish encoder - cuts files into numbered text volumes\r\n");
  out_text("usage: tolvex -{s78n} [-iado<file>T<file>O<n>t<n>m<n>] <encode file> ..\r\n");
}

}  // namespace tolvex
