// What the splitter asks of the encoder for one volume, read from the
// argument text of a Nusk call (base/encoder_command.h gives its form).
#ifndef NUSK_REQUEST_H
#define NUSK_REQUEST_H

#include <cstdint>
#include <string>
#include <string_view>

#include "nusk/format.h"

namespace nusk {

struct EncoderRequest {
  VolumeFacts facts;  // everything but the volume's own length and CRC-32 (and the digest, which
                      // the NuskSha256 entry adds)
  // 0 for a data volume; else the set's N data volumes, and facts.volume_no
  // and volume_count are the recovery index K and the R recovery volumes.
  std::uint32_t recovery_data_volumes = 0;
  std::string volume_name;
  std::string temp_name;
};

// Reads `arguments` into `request`; false for a text that is no request: a
// field missing or out of order, a number out of range, names that can be
// read in more than one way (or none), a check interval or volume number of
// 0, a source name of more than 255 bytes, a volume name of a partial
// file, or a recovery volume outside 1 <= K <= R with N + R <= 256.
bool parse_request(std::string_view arguments, EncoderRequest &request);

}  // namespace nusk

#endif
