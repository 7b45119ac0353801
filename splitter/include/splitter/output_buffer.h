// The caller's text buffer: every message of a call lands here, or goes
// on to the call's sink (splitter/call_sink.h).
#ifndef TOLVEX_OUTPUT_BUFFER_H
#define TOLVEX_OUTPUT_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "splitter/call_sink.h"

namespace tolvex::splitter {

// One per call, over the buffer the host passed with it.
struct OutputBuffer {
  char *text = nullptr;       // the host's buffer, used only during its call
  std::int32_t length = 0;    // bytes held; the terminating zero stands here
  std::int32_t capacity = 0;  // the host's bufferSize
  // With a sink the buffer is a scratch area: what is written goes to the
  // sink at once and the buffer is empty again.
  const CallSink *sink = nullptr;
};

// Starts a call's text: an empty text in `buffer` of `size` bytes.
void open_output(OutputBuffer &output, char *buffer, std::int32_t size);

// The library's own writers keep the last three bytes of the buffer free and
// drop every carriage return, so lines end in a line feed alone.
void out_char(OutputBuffer &output, char c);
void out_text(OutputBuffer &output, const char *text);
// One line: subject, message, line end.  `error` is the system's error
// number behind a failure, for a sink.
void report(OutputBuffer &output, const char *subject, const char *message, int error = 0);
void usage(OutputBuffer &output);
// Gives the text written since the last hand-over to the sink, if any.
void hand_over(OutputBuffer &output);
void tell_progress(const OutputBuffer &output, const Progress &progress);

}  // namespace tolvex::splitter

#endif
