// What the splitter asks of the encoder for one volume, read from the
// argument text of a Nusk call (support/encoder_command.h gives its form).
#ifndef NUSK_REQUEST_H
#define NUSK_REQUEST_H

#include <string>

#include "nusk/format.h"

namespace nusk {

struct EncoderRequest {
  VolumeFacts facts;  // everything but the volume's own length and CRC-32
  std::string volume_name;
  std::string temp_name;
};

// Reads `arguments` into `request`; false for a text that is no request: a
// field missing or out of order, a number out of range, names that can be
// read in more than one way (or none), a check interval or volume number of
// 0, a source name of more than 255 bytes, or a volume name of a partial
// file.
bool parse_request(const char *arguments, EncoderRequest &request);

}  // namespace nusk

#endif
