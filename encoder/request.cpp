/*
 * Turns a call's argument text into an EncoderRequest: the shared reader splits it into fields,
 * which are then checked against this encoder's limits and copied. A false result can leave the
 * request partly filled.
 */
#include "request.h"

#include "base/encoder_command.h"
#include "base/replacement.h"
#include "nusk/recovery.h"

namespace nusk {

bool parse_request(std::string_view arguments, EncoderRequest &request) {
  tolvex::EncoderFields fields;
  if (!tolvex::read_encoder_fields(arguments, fields)) return false;
  VolumeFacts &f = request.facts;
  f.volume_no = tolvex::packed_volume_no(fields.packed);
  f.volume_count = tolvex::packed_volume_count(fields.packed);
  f.file_length = fields.length;
  // The cast drops high bits, so the range test below reads the wide field: 0x10005 is stored as
  // 5, then refused.
  f.file_crc16 = static_cast<std::uint16_t>(fields.crc16);
  f.file_crc32 = fields.crc32;
  f.check_interval = fields.check_interval;
  // A volume is never written under the name of a partial file, which
  // nothing would take for a volume.
  if (fields.crc16 > 0xFFFFu || fields.check_interval == 0 || f.volume_no == 0 ||
      fields.source.size() > max_name_bytes || tolvex::is_partial_name(fields.volume))
    return false;
  request.recovery_data_volumes = fields.recovery_data_volumes;
  // Zero was refused above, so K stays within 1..R: index 3 of 2 fails.
  if (fields.recovery_data_volumes != 0 &&
      (f.volume_no > f.volume_count || !recovery_shape_fits(fields.recovery_data_volumes, f.volume_count)))
    return false;
  f.mode = fields.mode;
  f.no_repair = fields.no_repair;
  // Owned copies, so the request can outlive the argument text.
  f.name = std::string(fields.source);
  request.volume_name = std::string(fields.volume);
  request.temp_name = std::string(fields.temp);
  return true;
}

}  // namespace nusk
