#include "request.h"

#include "base/encoder_command.h"
#include "base/replacement.h"

namespace nusk {

bool parse_request(const char *arguments, EncoderRequest &request) {
  tolvex::EncoderFields fields;
  if (arguments == nullptr || !tolvex::read_encoder_fields(arguments, fields)) return false;
  // The count sits in bits 8..15 and the number above it; a count of 256
  // or more would carry into the number, but the splitter refuses a source
  // that needs more than 250 volumes.
  VolumeFacts &f = request.facts;
  f.volume_no = tolvex::packed_volume_no(fields.packed);
  f.volume_count = fields.packed >> 8 & 0xFFu;
  f.file_length = fields.length;
  f.file_crc16 = static_cast<std::uint16_t>(fields.crc16);
  f.file_crc32 = fields.crc32;
  f.check_interval = fields.check_interval;
  // A volume is never written under the name of a partial file, which
  // nothing would take for a volume.
  if (fields.crc16 > 0xFFFFu || fields.check_interval == 0 || f.volume_no == 0 ||
      fields.source.size() > max_name_bytes || tolvex::is_partial_name(fields.volume))
    return false;
  f.mode = fields.mode;
  f.no_repair = fields.no_repair;
  f.name = std::string(fields.source);
  request.volume_name = std::string(fields.volume);
  request.temp_name = std::string(fields.temp);
  return true;
}

}  // namespace nusk
