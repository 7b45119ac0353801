// The encoder command both ways.  As text (up to the first zero byte): read
// into fields by the encoder, it must be a request it can act on, and its
// fields written out again must read the same; a digest field in front
// reads back as the one written.  As fields (three names
// separated by zero bytes, then a byte for the volume number and one for
// the mode and the volume's kind): written out, the text must read back as
// exactly those fields or not at all, and names without spaces must always
// read.  Nothing is written to disk.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/request.h"
#include "base/encoder_command.h"
#include "base/volume_rules.h"

namespace {

std::string written(const tolvex::EncoderFields &fields) {
  std::string text(64 + fields.source.size() + fields.volume.size() + fields.temp.size(), '\0');
  text.resize(tolvex::write_encoder_fields(fields, text.data(), text.size()));
  if (text.empty()) std::abort();  // the room above always suffices
  return text;
}

// The digest field in front (the NuskSha256 entry's): taken only whole,
// it is what writing its digest gives, up to the case of its hex digits,
// and what follows is the command as Nusk reads it.
void check_digest_field(const std::string &text) {
  std::string_view rest = text;
  tolvex::Sha256Digest digest{};
  if (!tolvex::take_digest_field(rest, digest)) return;
  const std::string field = tolvex::digest_field(digest).data();
  if (text.size() != field.size() + rest.size()) std::abort();
  for (std::size_t i = 0; i < field.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != field[i]) std::abort();
}

void check_text(const std::string &text) {
  check_digest_field(text);
  tolvex::EncoderFields fields;
  const bool read = tolvex::read_encoder_fields(text, fields);
  nusk::EncoderRequest request;
  const bool accepted = nusk::parse_request(text.c_str(), request);
  // The encoder takes no request that the shared reader does not read.
  if (accepted && !read) std::abort();
  if (!read) return;
  if (!tolvex::is_mode(fields.mode) || fields.temp.empty()) std::abort();
  // The volume name is "-" or ends with this volume's extension: a data
  // volume's, or a recovery volume's when the text asks for one.
  const std::uint32_t number = tolvex::packed_volume_no(fields.packed);
  const std::string extension =
      tolvex::volume_extension(tolvex::requested_kind(fields.recovery_data_volumes), number).data();
  const std::string_view volume = fields.volume;
  if (volume != "-" &&
      (volume.size() < extension.size() || volume.substr(volume.size() - extension.size()) != extension))
    std::abort();
  // Written out again, it reads as the same fields.
  const std::string again_text = written(fields);
  tolvex::EncoderFields again;
  if (!tolvex::read_encoder_fields(again_text, again) || !(again == fields)) std::abort();
  if (accepted) {
    const nusk::VolumeFacts &f = request.facts;
    if (f.volume_no == 0 || f.check_interval == 0 || f.name.size() > nusk::max_name_bytes ||
        f.name != fields.source || request.volume_name != fields.volume || request.temp_name != fields.temp)
      std::abort();
  }
}

void check_fields(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string_view> parts;
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\0', start);
    parts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The splitter always names a temporary file.
  if (parts.size() < 4 || parts[3].size() < 2 || parts[2].empty()) return;
  const std::uint32_t volume_no = 1 + static_cast<std::uint8_t>(parts[3][0]) % tolvex::max_volumes;
  const char modes[] = {'7', '8', 'n', 's'};
  // A recovery volume of a set of that many data volumes, or a data volume.
  const bool recovery = (parts[3][1] & 8) != 0;
  // The volume name as the splitter makes it: with this volume's extension,
  // unless it is "-".
  const std::string volume =
      parts[1] == "-"
          ? std::string("-")
          : std::string(parts[1]) +
                tolvex::volume_extension(recovery ? tolvex::VolumeKind::recovery : tolvex::VolumeKind::data, volume_no)
                    .data();
  tolvex::EncoderFields fields;
  fields.recovery_data_volumes = recovery ? volume_no : 0;
  fields.packed = tolvex::pack_volume_numbers(volume_no, 7);
  fields.length = 123456;
  fields.crc16 = 4660;
  fields.crc32 = 305419896;
  fields.check_interval = 200;
  fields.source = parts[0];
  fields.no_repair = (parts[3][1] & 4) != 0;
  fields.mode = modes[parts[3][1] & 3];
  fields.volume = volume;
  fields.temp = parts[2];
  const std::string text = written(fields);
  tolvex::EncoderFields read;
  if (tolvex::read_encoder_fields(text, read)) {
    // Read, it must be what was written: never other names.
    if (!(read == fields)) std::abort();
    return;
  }
  // Names without spaces have one reading only.
  const auto plain = [](std::string_view name) { return name.find(' ') == std::string_view::npos; };
  if (plain(fields.source) && plain(fields.volume) && plain(fields.temp)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  check_text(input.c_str());
  check_fields(data, size);
  return 0;
}
