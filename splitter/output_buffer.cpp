/*
 * Gathers a call's messages as zero-terminated text in the host's buffer, or streams them to a
 * sink. Text passes through one bounded writer; when the buffer is full, a sink drains it, and
 * without one the rest is dropped. open_output must run first.
 */
#include "splitter/output_buffer.h"

namespace tolvex::splitter {
namespace {

// The banner's opening words are the system's fixed text; they are not the
// product's version.
constexpr const char *usage_text =
    "tolvex 1.12 Multi-Volume ish encoder - cuts files into numbered text volumes\r\n"
    "usage: tolvex -{s78n} [-iado<file>T<file>O<n>t<n>m<n>] <encode file> ..\r\n";

}  // namespace

void open_output(OutputBuffer &output, char *buffer, std::int32_t size) {
  output.text = buffer;
  output.length = 0;
  output.capacity = size;
  // Written whatever `size` says, so the buffer needs at least one byte.
  buffer[0] = '\0';
}

void out_char(OutputBuffer &output, char c) {
  if (c == '\r') return;
  // With capacity 10 the limit is 7: at most seven characters, their zero at index 7.
  if (output.sink != nullptr && static_cast<std::int64_t>(output.length) >= static_cast<std::int64_t>(output.capacity) - 3)
    hand_over(output);
  // 64-bit so that a capacity near INT32_MIN cannot wrap the comparison.
  if (static_cast<std::int64_t>(output.length) >= static_cast<std::int64_t>(output.capacity) - 3) return;
  output.text[output.length++] = c;
  output.text[output.length] = '\0';
}

void out_text(OutputBuffer &output, const char *text) {
  while (*text != '\0') out_char(output, *text++);
  hand_over(output);
}

void report(OutputBuffer &output, const char *subject, const char *message, int error) {
  if (output.sink != nullptr) {
    // Called without a null check, like `text`: a sink must set both.
    output.sink->failure(output.sink->context, subject, message, error);
    return;
  }
  // Without a sink the error number is not shown.
  out_text(output, subject);
  out_text(output, message);
  out_text(output, "\r\n");
}

void usage(OutputBuffer &output) { out_text(output, usage_text); }

void hand_over(OutputBuffer &output) {
  if (output.sink == nullptr || output.length <= 0) return;
  output.sink->text(output.sink->context, output.text, static_cast<std::size_t>(output.length));
  // Emptied only after the callback returns, as it reads these bytes in place.
  output.length = 0;
  output.text[0] = '\0';
}

void tell_progress(const OutputBuffer &output, const Progress &progress) {
  if (output.sink != nullptr && output.sink->progress != nullptr) output.sink->progress(output.sink->context, progress);
}

}  // namespace tolvex::splitter
