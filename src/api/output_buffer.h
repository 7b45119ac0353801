// The caller's text buffer: every message of a call lands here.
#ifndef TOLVEX_OUTPUT_BUFFER_H
#define TOLVEX_OUTPUT_BUFFER_H

#include <cstdint>

namespace tolvex {

// One per call, over the buffer the host passed with it.
struct OutputBuffer {
  char *text = nullptr;       // the host's buffer, used only during its call
  std::int32_t length = 0;    // bytes held; the terminating zero stands here
  std::int32_t capacity = 0;  // the host's bufferSize
};

// Starts a call's text: an empty text in `buffer` of `size` bytes.
void open_output(OutputBuffer &output, char *buffer, std::int32_t size);

// The library's own writers keep the last three bytes of the buffer free and
// drop every carriage return, so lines end in a line feed alone.
void out_char(OutputBuffer &output, char c);
void out_text(OutputBuffer &output, const char *text);
// One line: subject, message, line end.
void report(OutputBuffer &output, const char *subject, const char *message);
void usage(OutputBuffer &output);

}  // namespace tolvex

#endif
