// What the splitter asks of the encoder for one volume, read from the
// argument text of a Nusk call:
//   -O<n> -_<n> -/<n> --<n> -t<n> -x<source> -<[i]mode>o<volume> <temp>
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
// field missing or out of order, a number out of range, a check interval or
// volume number of 0, a source name of more than 255 bytes, no volume name
// with this volume's extension, or a volume name of a partial file.  Names
// may hold spaces: see split_names in request.cpp.
bool parse_request(const char *arguments, EncoderRequest &request);

}  // namespace nusk

#endif
