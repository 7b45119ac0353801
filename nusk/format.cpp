#include "nusk/format.h"

#include <array>
#include <cstring>

#include "base/checksum.h"
#include "kernels.h"
#include "nusk/recovery_volume.h"

namespace nusk {
namespace {

constexpr const char (&alphabet)[86] = base85_alphabet;

constexpr const auto &digit_value = base85_digit_values;
constexpr std::uint8_t no_digit = base85_no_digit;

// Every value below 85^2 as its two digits' characters, so that a group
// takes two divisions and three lookups.
constexpr std::array<char, 2 * 7225> make_digit_pairs() {
  std::array<char, 2 * 7225> pairs{};
  for (std::size_t v = 0; v < 7225; ++v) {
    pairs[2 * v] = alphabet[v / 85];
    pairs[2 * v + 1] = alphabet[v % 85];
  }
  return pairs;
}
constexpr auto digit_pairs = make_digit_pairs();

// The body line number is multiplied by an odd constant before it is mixed
// into the check, so that the small check differences some damage patterns
// cause never decode to a neighbouring line number.
constexpr std::uint32_t line_mix = 0x9E3779B1u;
constexpr std::uint32_t odd_inverse(std::uint32_t a) {
  std::uint32_t x = a;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}
constexpr std::uint32_t line_unmix = odd_inverse(line_mix);
static_assert(line_mix * line_unmix == 1u);

std::uint32_t crc32_of(std::uint32_t reg, const void *data, std::size_t count) {
  return tolvex::update_crc32(reg, static_cast<const unsigned char *>(data), count);
}

void append_le32(std::string &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

std::string mode_word(const VolumeFacts &facts) {
  std::string word;
  if (facts.no_repair) word += 'i';
  word += facts.mode;
  return word;
}

std::string decimal(std::uint32_t value) { return std::to_string(value); }

// Fields shared by header and trailer: "K/N M T LEN".
std::string common_fields(const VolumeFacts &f) {
  return decimal(f.volume_no) + "/" + decimal(f.volume_count) + " " + mode_word(f) + " " + decimal(f.check_interval) +
         " " + decimal(f.file_length);
}

// The header up to NL; `marked` writes the UTF-8 mark, a leading zero.
std::string header_text(VolumeKind kind, const VolumeFacts &f, bool marked) {
  return std::string(tolvex::rules_of(kind).header_tag) + " " + common_fields(f) + " " + hex_text(f.file_crc16, 4) +
         " " + hex_text(f.file_crc32, 8) + " " + decimal(f.volume_length) + (marked ? " 0" : " ") +
         decimal(static_cast<std::uint32_t>(f.name.size()));
}

std::string trailer_text(VolumeKind kind, const VolumeFacts &f) {
  return std::string(tolvex::rules_of(kind).trailer_tag) + " " + common_fields(f) + " " + hex_text(f.file_crc32, 8) +
         " " + decimal(f.volume_length) + " " + hex_text(f.volume_crc32, 8);
}

// Splits a header or trailer line at runs of blanks, so that a mail client
// that widened a space does not spoil it.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool parse_decimal(std::string_view text, std::uint32_t &value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parse_hex(std::string_view text, std::size_t digits, std::uint32_t &value) {
  if (text.size() != digits) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  value = v;
  return true;
}

// "K/N M T LEN" from four fields.
bool parse_common(const std::vector<std::string_view> &fields, VolumeFacts &f) {
  const std::string_view kn = fields[1];
  const std::size_t slash = kn.find('/');
  if (slash == std::string_view::npos) return false;
  if (!parse_decimal(kn.substr(0, slash), f.volume_no) || !parse_decimal(kn.substr(slash + 1), f.volume_count))
    return false;
  std::string_view mode = fields[2];
  f.no_repair = !mode.empty() && mode[0] == 'i';
  if (f.no_repair) mode.remove_prefix(1);
  if (mode.size() != 1 || !is_mode(mode[0])) return false;
  f.mode = mode[0];
  return parse_decimal(fields[3], f.check_interval) && f.check_interval != 0 && f.volume_no != 0 &&
         parse_decimal(fields[4], f.file_length);
}

}  // namespace

// --- Base-85 text ----------------------------------------------------------

// One full group: the big-endian value of 4 bytes as 5 digits, split at
// 85^2 twice (constant divisions, which the compiler turns into
// multiplications) into the top digit and two pairs.
inline void write_group(char *out, std::uint32_t value) {
  const std::uint32_t high = value / 7225u;  // below 85^3
  const std::uint32_t low = value - high * 7225u;
  const std::uint32_t top = high / 7225u;
  const std::uint32_t middle = high - top * 7225u;
  out[0] = alphabet[top];
  std::memcpy(out + 1, &digit_pairs[2 * middle], 2);
  std::memcpy(out + 3, &digit_pairs[2 * low], 2);
}

inline std::uint32_t load_be32(const unsigned char *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

char *kernel_detail::portable_base85_groups(char *out, const unsigned char *data, std::size_t groups) {
  for (std::size_t g = 0; g < groups; ++g, data += 4, out += 5) write_group(out, load_be32(data));
  return out;
}

char *write_base85(char *out, const unsigned char *data, std::size_t count) {
  std::size_t groups = count / 4;
  const FormatKernels &kernels = format_kernels();
  const std::size_t vector_groups = groups / kernels.base85_step * kernels.base85_step;
  if (vector_groups != 0) out = kernels.base85_groups(out, data, vector_groups);
  data += 4 * vector_groups;
  groups -= vector_groups;
  out = kernel_detail::portable_base85_groups(out, data, groups);
  data += 4 * groups;
  const std::size_t rest = count % 4;
  if (rest != 0) {
    // A partial group of n bytes is padded with zeros and needs only its
    // n + 1 leading digits.
    unsigned char padded[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < rest; ++k) padded[k] = data[k];
    char group[5];
    write_group(group, load_be32(padded));
    for (std::size_t k = 0; k <= rest; ++k) *out++ = group[k];
  }
  return out;
}

void append_base85(std::string &out, const unsigned char *data, std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + base85_length(count));
  write_base85(out.data() + start, data, count);
}

std::size_t kernel_detail::portable_base85_decode_groups(unsigned char *out, const char *text, std::size_t groups) {
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  for (std::size_t g = 0; g < groups; ++g, in += 5, out += 4) {
    const std::uint8_t d0 = digit_value[in[0]], d1 = digit_value[in[1]], d2 = digit_value[in[2]],
                       d3 = digit_value[in[3]], d4 = digit_value[in[4]];
    const std::uint64_t value = d0 * std::uint64_t{52200625} + d1 * std::uint64_t{614125} + d2 * 7225u + d3 * 85u + d4;
    if (((d0 | d1 | d2 | d3 | d4) & no_digit) != 0 || value > 0xFFFFFFFFu) return g;
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
  }
  return groups;
}

bool decode_base85(std::string_view text, Bytes &out) {
  if (text.size() % 5 == 1) {
    out.clear();
    return false;
  }
  const std::size_t full = text.size() / 5;
  const std::size_t rest = text.size() % 5;
  // Every byte is written below; a size kept from the last text saves
  // zeroing them first.
  out.resize(full * 4 + (rest != 0 ? rest - 1 : 0));
  // Bytes of the groups before a bad one stay, as they were decoded.
  if (const std::size_t decoded = format_kernels().base85_decode_groups(out.data(), text.data(), full);
      decoded != full) {
    out.resize(decoded * 4);
    return false;
  }
  const auto *in = reinterpret_cast<const unsigned char *>(text.data()) + 5 * full;
  unsigned char *to = out.data() + 4 * full;
  if (rest != 0) {
    // Missing digits of a partial group count as the highest digit, which
    // rounds up past the padding the encoder dropped.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      std::uint8_t digit = 84;
      if (k < rest) {
        digit = digit_value[in[k]];
        if ((digit & no_digit) != 0) {
          out.resize(full * 4);
          return false;
        }
      }
      value = value * 85 + digit;
    }
    if (value > 0xFFFFFFFFu) {
      out.resize(full * 4);
      return false;
    }
    for (std::size_t k = 0; k + 1 < rest; ++k) to[k] = static_cast<unsigned char>(value >> (24 - 8 * k));
  }
  return true;
}

// --- Header and trailer --------------------------------------------------------

std::string hex_text(std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = hex[value & 0xFu];
  return text;
}

std::uint32_t header_check(VolumeKind kind, const VolumeFacts &facts) {
  const std::string text = header_text(kind, facts, false);
  std::uint32_t reg = crc32_of(tolvex::crc32_start, text.data(), text.size());
  return ~crc32_of(reg, facts.name.data(), facts.name.size());
}

std::string header_line(VolumeKind kind, const VolumeFacts &facts) {
  // An empty name has no characters to mark, and "00" would be no mark.
  return header_text(kind, facts, facts.name_utf8 && !facts.name.empty()) + " " +
         hex_text(header_check(kind, facts), 8);
}

std::vector<std::string> name_lines(const std::string &name) {
  std::string text;
  append_base85(text, reinterpret_cast<const unsigned char *>(name.data()), name.size());
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < text.size(); i += name_line_chars) lines.push_back(text.substr(i, name_line_chars));
  return lines;
}

std::string trailer_line(VolumeKind kind, const VolumeFacts &facts) {
  const std::string text = trailer_text(kind, facts);
  return text + " " + hex_text(~crc32_of(tolvex::crc32_start, text.data(), text.size()), 8);
}

namespace {

// The bounds that the facts of a header or trailer alone must keep, beyond
// those of every volume.
bool kind_bounds_hold(VolumeKind kind, const VolumeFacts &facts) {
  switch (kind) {
    case VolumeKind::data:
      return true;
    case VolumeKind::recovery:
      return recovery_facts_bounded(facts);
  }
  return false;
}

}  // namespace

bool parse_header_fields(VolumeKind kind, std::string_view line, VolumeFacts &facts, std::size_t &name_chars,
                         std::uint32_t &check) {
  const auto fields = fields_of(line);
  if (fields.size() != 10 || fields[0] != tolvex::rules_of(kind).header_tag) return false;
  VolumeFacts f;
  std::uint32_t crc16 = 0;
  std::uint32_t name_bytes = 0;
  std::uint32_t c = 0;
  if (!parse_common(fields, f) || !parse_hex(fields[5], 4, crc16) || !parse_hex(fields[6], 8, f.file_crc32) ||
      !parse_decimal(fields[7], f.volume_length) || !parse_decimal(fields[8], name_bytes) ||
      name_bytes > max_name_bytes || !parse_hex(fields[9], 8, c))
    return false;
  f.file_crc16 = static_cast<std::uint16_t>(crc16);
  f.name_utf8 = fields[8].size() > 1 && fields[8][0] == '0';
  if (!kind_bounds_hold(kind, f)) return false;
  facts = f;
  name_chars = base85_length(name_bytes);
  check = c;
  return true;
}

bool parse_trailer(VolumeKind kind, std::string_view line, VolumeFacts &facts) {
  const auto fields = fields_of(line);
  if (fields.size() != 9 || fields[0] != tolvex::rules_of(kind).trailer_tag) return false;
  VolumeFacts f;
  std::uint32_t check = 0;
  if (!parse_common(fields, f) || !parse_hex(fields[5], 8, f.file_crc32) ||
      !parse_decimal(fields[6], f.volume_length) || !parse_hex(fields[7], 8, f.volume_crc32) ||
      !parse_hex(fields[8], 8, check))
    return false;
  // The check is taken over the canonical text, so widened blanks do not matter.
  const std::string text = trailer_text(kind, f);
  if (~crc32_of(tolvex::crc32_start, text.data(), text.size()) != check || !kind_bounds_hold(kind, f)) return false;
  facts = f;
  return true;
}

// --- The digest line ----------------------------------------------------------

namespace {

std::uint32_t digest_check(std::uint32_t binding, const tolvex::Sha256Digest &digest) {
  const std::uint32_t reg = crc32_of(binding, digest_marker.data(), digest_marker.size());
  return ~crc32_of(reg, digest.data(), digest.size());
}

}  // namespace

std::string digest_line(std::uint32_t binding, const tolvex::Sha256Digest &digest) {
  return std::string(digest_marker) + " " + tolvex::sha256_hex(digest).data() + " " +
         hex_text(digest_check(binding, digest), 8);
}

bool parse_digest_line(std::string_view line, std::uint32_t binding, tolvex::Sha256Digest &digest) {
  const auto fields = fields_of(line);
  tolvex::Sha256Digest read{};
  std::uint32_t check = 0;
  if (fields.size() != 3 || fields[0] != digest_marker || !tolvex::parse_sha256_hex(fields[1], read) ||
      !parse_hex(fields[2], 8, check) || digest_check(binding, read) != check)
    return false;
  digest = read;
  return true;
}

// --- Layout --------------------------------------------------------------------

bool make_layout(const VolumeFacts &facts, Layout &layout) {
  if (!is_mode(facts.mode) || facts.check_interval == 0) return false;
  const unsigned width = unit_width(facts.mode);
  Layout l;
  l.length = facts.volume_length;
  l.width = width;
  l.check_interval = facts.check_interval;
  l.data_lines = data_lines_for(facts.volume_length, width);
  l.check_lines = check_lines_for(l.data_lines, l.check_interval);
  l.blocks = repair_blocks_for(l.data_lines, width, facts.no_repair);
  l.body_lines = l.data_lines + l.check_lines + repair_lines_per_block * l.blocks;
  layout = l;
  return true;
}

LinePlace place_of(const Layout &layout, std::uint64_t body_line) {
  const std::uint64_t checked = layout.data_lines + layout.check_lines;
  if (body_line < checked) {
    const std::uint64_t group = body_line / (layout.check_interval + 1);
    const std::uint64_t rest = body_line % (layout.check_interval + 1);
    if (rest == layout.check_interval) return {LineKind::check, group};
    return {LineKind::data, group * layout.check_interval + rest};
  }
  const std::uint64_t r = body_line - checked;
  return {r % repair_lines_per_block == 0 ? LineKind::repair_p : LineKind::repair_q, r / repair_lines_per_block};
}

std::uint64_t body_line_of_data(const Layout &layout, std::uint64_t data_line) {
  return data_line + data_line / layout.check_interval;
}

std::uint64_t body_line_of_check(const Layout &layout, std::uint64_t group) {
  return (group + 1) * (layout.check_interval + 1) - 1;
}

std::uint64_t body_line_of_repair(const Layout &layout, std::uint64_t block, LineKind kind) {
  return layout.data_lines + layout.check_lines + repair_lines_per_block * block + (kind == LineKind::repair_q ? 1 : 0);
}

std::size_t payload_length(const Layout &layout, std::uint64_t body_line) {
  const LinePlace place = place_of(layout, body_line);
  std::uint64_t data_line = place.index;  // a repair line is as long as its block's first line
  if (place.kind == LineKind::check) return 4;
  if (data_line + 1 < layout.data_lines) return layout.width;
  return static_cast<std::size_t>(layout.length - data_line * layout.width);
}

std::uint64_t volume_lines(const Layout &layout, std::size_t name_bytes) {
  return lines_before_body(name_bytes, false) + layout.body_lines + 1;
}

// --- Framed lines ----------------------------------------------------------------

std::uint32_t binding_register(VolumeKind kind, const VolumeFacts &facts) {
  std::string prefix(tolvex::rules_of(kind).header_tag);
  for (std::uint32_t v : {facts.file_length, facts.file_crc32, facts.volume_no, facts.volume_count,
                          facts.check_interval, facts.volume_length})
    append_le32(prefix, v);
  prefix += facts.mode;
  prefix += facts.no_repair ? 'i' : '-';
  return crc32_of(tolvex::crc32_start, prefix.data(), prefix.size());
}

char *frame_line(std::uint32_t binding, std::uint64_t body_line, const unsigned char *payload, std::size_t count,
                 char *out) {
  const std::uint32_t check =
      ~crc32_of(binding, payload, count) ^ static_cast<std::uint32_t>(body_line) * line_mix;
  // The whole groups of the payload straight from it; its last 0 to 3 bytes
  // and the check, least significant byte first, as a tail of one group
  // and a partial one.  The tail is put together in a register: bytes
  // stored one by one and read back as words would stall on every line.
  const std::size_t whole = count & ~std::size_t{3};
  out = write_base85(out, payload, whole);
  const std::size_t rest = count - whole;
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < rest; ++i) tail = tail << 8 | payload[whole + i];
  const std::uint32_t check_bytes = (check & 0xFFu) << 24 | (check & 0xFF00u) << 8 | (check >> 8 & 0xFF00u) | check >> 24;
  tail = (tail << 32 | check_bytes) << (8 * (4 - rest));
  write_group(out, static_cast<std::uint32_t>(tail >> 32));
  // The partial group's characters go out one by one: the line may end
  // right after them.
  char text[5];
  write_group(text, static_cast<std::uint32_t>(tail));
  const std::size_t partial = base85_length(rest + frame_check_bytes) - 5;
  for (std::size_t i = 0; i < partial; ++i) out[5 + i] = text[i];
  return out + 5 + partial;
}

bool unframe_line(std::uint32_t binding, const Layout &layout, std::string_view text, std::uint64_t &body_line,
                  Bytes &payload) {
  if (!decode_base85(text, payload) || payload.size() < frame_check_bytes) return false;
  const std::size_t count = payload.size() - frame_check_bytes;
  std::uint32_t check = 0;
  for (int i = 3; i >= 0; --i) check = check << 8 | payload[count + static_cast<std::size_t>(i)];
  const std::uint64_t line = ((check ^ ~crc32_of(binding, payload.data(), count)) * line_unmix) & 0xFFFFFFFFu;
  if (line >= layout.body_lines || payload_length(layout, line) != count) return false;
  payload.resize(count);
  body_line = line;
  return true;
}

}  // namespace nusk
