// The argument text of a Nusk call, read into a request: names with spaces,
// fields out of order, numbers out of range.  Nothing is written.  A text
// that reads as a request must read the same once written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nusk/request.h"
#include "support/volume_rules.h"

namespace {

std::string written_out(const nusk::EncoderRequest &r) {
  const nusk::VolumeFacts &f = r.facts;
  const std::uint32_t packed = f.volume_no * 65536u + f.volume_count * 256u;
  return "-O" + std::to_string(packed) + " -_" + std::to_string(f.file_length) + " -/" +
         std::to_string(f.file_crc16) + " --" + std::to_string(f.file_crc32) + " -t" +
         std::to_string(f.check_interval) + " -x" + f.name + " -" + (f.no_repair ? "i" : "") + f.mode + "o" +
         r.volume_name + " " + r.temp_name;
}

bool same(const nusk::EncoderRequest &a, const nusk::EncoderRequest &b) {
  const nusk::VolumeFacts &x = a.facts, &y = b.facts;
  return x.volume_no == y.volume_no && x.volume_count == y.volume_count && x.file_length == y.file_length &&
         x.file_crc16 == y.file_crc16 && x.file_crc32 == y.file_crc32 && x.check_interval == y.check_interval &&
         x.mode == y.mode && x.no_repair == y.no_repair && x.name == y.name && a.volume_name == b.volume_name &&
         a.temp_name == b.temp_name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  nusk::EncoderRequest request;
  if (!nusk::parse_request(text.c_str(), request)) return 0;
  const nusk::VolumeFacts &f = request.facts;
  if (f.volume_no == 0 || f.check_interval == 0 || !tolvex::is_mode(f.mode) || f.name.size() > nusk::max_name_bytes ||
      request.temp_name.empty())
    std::abort();
  // The volume name is "-" or ends with this volume's extension.
  const std::string extension = tolvex::volume_extension(f.volume_no).data();
  const std::string &volume = request.volume_name;
  if (volume != "-" && (volume.size() < extension.size() ||
                        volume.compare(volume.size() - extension.size(), extension.size(), extension) != 0))
    std::abort();
  // Read again from the text it stands for, it is the same request.
  nusk::EncoderRequest again;
  if (!nusk::parse_request(written_out(request).c_str(), again) || !same(request, again)) std::abort();
  return 0;
}
