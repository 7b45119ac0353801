#include "join/join.h"

#include <algorithm>

#include "support/checksum.h"
#include "support/display_name.h"
#include "support/replacement.h"
#include "support/volume_rules.h"

namespace nusk {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// A line with what mail and chat add around it taken off: the line end,
// blanks at either end and leading quote marks.
std::string_view clean_line(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t' || line[begin] == '>')) ++begin;
  std::size_t end = line.size();
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  return line.substr(begin, end - begin);
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = clean_line(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool same_set(const VolumeFacts &a, const VolumeFacts &b) {
  return a.file_length == b.file_length && a.file_crc32 == b.file_crc32 && a.volume_count == b.volume_count &&
         a.mode == b.mode && a.no_repair == b.no_repair && a.check_interval == b.check_interval;
}

VolumeKey key_of(const VolumeFacts &f) {
  return {f.file_length, f.file_crc32, f.volume_count, f.mode, f.no_repair, f.check_interval, f.volume_no,
          f.volume_length};
}

// The record of the volume these facts describe, made when new.
std::size_t volume_record(Gathering &g, const std::string &source, const VolumeFacts &facts, bool from_header) {
  const auto [found, made] = g.index.try_emplace(key_of(facts), g.volumes.size());
  const std::size_t index = found->second;
  if (made) {
    GatheredVolume v;
    v.facts = facts;
    v.source = source;
    make_layout(facts, v.layout);
    v.binding = binding_register(facts);
    g.volumes.push_back(std::move(v));
  }
  GatheredVolume &v = g.volumes[index];
  if (from_header && !v.have_header) {
    v.have_header = true;
    v.facts.name = facts.name;
    v.facts.file_crc16 = facts.file_crc16;
  } else if (!from_header && !v.have_trailer) {
    v.have_trailer = true;
    v.facts.volume_crc32 = facts.volume_crc32;
  }
  return index;
}

// A header at lines[i] with its name lines; the number of lines it takes,
// 0 when it is not one.  A header line broken in two by a mail program is
// tried joined again.
std::size_t read_header(const std::vector<std::string_view> &lines, std::size_t i, VolumeFacts &facts) {
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  std::size_t used = 1;
  if (!parse_header_fields(lines[i], facts, name_chars, check)) {
    if (i + 1 >= lines.size() ||
        !parse_header_fields(std::string(lines[i]) + " " + std::string(lines[i + 1]), facts, name_chars, check))
      return 0;
    used = 2;
  }
  std::string name_text;
  while (name_text.size() < name_chars && i + used < lines.size()) name_text += lines[i + used++];
  Bytes name;
  if (name_text.size() != name_chars || !decode_base85(name_text, name)) return 0;
  facts.name.assign(name.begin(), name.end());
  return header_check(facts) == check ? used : 0;
}

std::size_t read_trailer(const std::vector<std::string_view> &lines, std::size_t i, VolumeFacts &facts) {
  if (parse_trailer(lines[i], facts)) return 1;
  if (i + 1 < lines.size() && parse_trailer(std::string(lines[i]) + " " + std::string(lines[i + 1]), facts)) return 2;
  return 0;
}

// Numbers listed in messages: at most this many, then how many more.
constexpr std::size_t listed_numbers = 12;

// "12, 15 and 40": the first numbers of a list of `total`, at most
// listed_numbers of them, and then how many more.
std::string number_list(const std::vector<std::uint64_t> &numbers, std::uint64_t total) {
  std::string text;
  const std::size_t listed = std::min(numbers.size(), listed_numbers);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == listed && listed == total ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  if (listed < total) text += " and " + std::to_string(total - listed) + " more";
  return text;
}

std::string number_list(const std::vector<std::uint64_t> &numbers) { return number_list(numbers, numbers.size()); }

std::string lines_word(std::uint64_t count) { return count == 1 ? "line " : "lines "; }

std::string volume_title(const GatheredVolume &v, std::uint32_t count) {
  return "volume " + std::to_string(v.facts.volume_no) + " of " + std::to_string(count) + " (" +
         tolvex::display_name(v.source) + ")";
}

// What one volume yields: its bytes, or problems.
struct VolumeWork {
  const GatheredVolume *volume = nullptr;
  std::uint32_t count = 0;          // volumes in the set, for messages
  std::uint64_t first_body_line = 0;  // line number of body line 0 in the volume text
  std::size_t data_lines = 0;        // the layout's counts, which fit in memory sizes
  std::size_t blocks = 0;
  std::vector<Bytes> data;           // by data line; empty when missing
  std::vector<bool> have;
};

std::uint64_t text_line_number(const VolumeWork &w, std::uint64_t body_line) { return w.first_body_line + body_line; }

const Bytes *body_line(const GatheredVolume &v, std::uint64_t line) {
  const auto found = v.lines.find(line);
  return found == v.lines.end() ? nullptr : &found->second;
}

// Rebuilds the missing data lines of one repair block from the others and
// its P and Q lines.  Members are data lines b, b + blocks, ...; member i
// enters Q with the factor g^i.
bool repair_block(VolumeWork &w, std::size_t block, std::uint64_t &rebuilt, std::vector<std::string> &problems) {
  const GatheredVolume &v = *w.volume;
  const Layout &l = v.layout;
  const Bytes *p = body_line(v, body_line_of_repair(l, block, LineKind::repair_p));
  const Bytes *q = body_line(v, body_line_of_repair(l, block, LineKind::repair_q));
  std::vector<std::size_t> missing;  // member positions
  std::vector<std::uint64_t> lost_lines;
  for (std::size_t i = 0, j = block; j < w.data_lines; ++i, j += w.blocks)
    if (!w.have[j]) missing.push_back(i), lost_lines.push_back(text_line_number(w, body_line_of_data(l, j)));
  if (missing.empty()) return true;
  if (p == nullptr) lost_lines.push_back(text_line_number(w, body_line_of_repair(l, block, LineKind::repair_p)));
  if (q == nullptr) lost_lines.push_back(text_line_number(w, body_line_of_repair(l, block, LineKind::repair_q)));
  if (lost_lines.size() > 2) {
    std::sort(lost_lines.begin(), lost_lines.end());
    problems.push_back(volume_title(v, w.count) + ", repair block " + std::to_string(block + 1) + ": " +
                       lines_word(lost_lines.size()) + number_list(lost_lines) +
                       " are damaged or missing; a block can rebuild at most two");
    return false;
  }
  // The syndromes: P and Q with every line still present taken out.
  const std::size_t width = payload_length(l, body_line_of_repair(l, block, LineKind::repair_p));
  Bytes ps = p != nullptr ? *p : Bytes(width, 0);
  Bytes qs = q != nullptr ? *q : Bytes(width, 0);
  for (std::size_t i = 0, j = block; j < w.data_lines; ++i, j += w.blocks) {
    if (!w.have[j]) continue;
    gf_add_multiple(ps.data(), w.data[j].data(), w.data[j].size(), 1);
    gf_add_multiple(qs.data(), w.data[j].data(), w.data[j].size(), gf_power(static_cast<unsigned>(i)));
  }
  Bytes first(width, 0);
  const unsigned x = static_cast<unsigned>(missing[0]);
  if (missing.size() == 1 && p != nullptr) {
    first = ps;
  } else if (missing.size() == 1) {
    gf_add_multiple(first.data(), qs.data(), width, gf_inverse(gf_power(x)));
  } else {
    // Dx + Dy = ps and g^x Dx + g^y Dy = qs, so Dx = (qs + g^y ps) / (g^x + g^y).
    const unsigned y = static_cast<unsigned>(missing[1]);
    Bytes sum = qs;
    gf_add_multiple(sum.data(), ps.data(), width, gf_power(y));
    gf_add_multiple(first.data(), sum.data(), width, gf_inverse(static_cast<std::uint8_t>(gf_power(x) ^ gf_power(y))));
    Bytes second = ps;
    gf_add_multiple(second.data(), first.data(), width, 1);
    const std::size_t j = block + missing[1] * w.blocks;
    second.resize(payload_length(l, body_line_of_data(l, j)));
    w.data[j] = std::move(second);
    w.have[j] = true;
  }
  const std::size_t j = block + missing[0] * w.blocks;
  first.resize(payload_length(l, body_line_of_data(l, j)));
  w.data[j] = std::move(first);
  w.have[j] = true;
  rebuilt += missing.size();
  return true;
}

// Places the volume's data lines, repairs them, checks them against the
// check lines and the trailer's CRC-32 and appends the bytes to out.
bool decode_volume(VolumeWork &w, Bytes &out, std::uint64_t &rebuilt, std::vector<std::string> &problems) {
  const GatheredVolume &v = *w.volume;
  const Layout &l = v.layout;
  w.data_lines = static_cast<std::size_t>(l.data_lines);
  w.blocks = static_cast<std::size_t>(l.blocks);
  w.data.assign(w.data_lines, Bytes());
  w.have.assign(w.data_lines, false);
  for (const auto &[line, payload] : v.lines) {
    const LinePlace place = place_of(l, line);
    const auto j = static_cast<std::size_t>(place.index);
    if (place.kind == LineKind::data) w.data[j] = payload, w.have[j] = true;
  }
  const std::size_t before = problems.size();
  for (std::size_t b = 0; b < w.blocks; ++b) repair_block(w, b, rebuilt, problems);
  if (problems.size() != before) return false;

  for (std::size_t group = 0; group < static_cast<std::size_t>(l.check_lines); ++group) {
    const Bytes *check = body_line(v, body_line_of_check(l, group));
    if (check == nullptr) continue;  // a lost check line only loses a second opinion
    std::uint32_t crc = tolvex::crc32_start;
    const auto check_interval = static_cast<std::size_t>(l.check_interval);  // a group lies within the data lines
    for (std::size_t j = group * check_interval; j < (group + 1) * check_interval; ++j)
      crc = tolvex::update_crc32(crc, w.data[j].data(), w.data[j].size());
    crc = ~crc;
    const std::uint32_t stored = static_cast<std::uint32_t>((*check)[0]) | (*check)[1] << 8 | (*check)[2] << 16 |
                                 static_cast<std::uint32_t>((*check)[3]) << 24;
    if (crc != stored)
      problems.push_back(volume_title(v, w.count) + ": lines " +
                         std::to_string(text_line_number(w, body_line_of_data(l, group * l.check_interval))) + " to " +
                         std::to_string(text_line_number(w, body_line_of_check(l, group) - 1)) +
                         " do not match their check line " +
                         std::to_string(text_line_number(w, body_line_of_check(l, group))));
  }
  if (problems.size() != before) return false;

  const std::size_t start = out.size();
  for (const Bytes &line : w.data) out.insert(out.end(), line.begin(), line.end());
  if (v.have_trailer &&
      ~tolvex::update_crc32(tolvex::crc32_start, out.data() + start, out.size() - start) != v.facts.volume_crc32) {
    problems.push_back(volume_title(v, w.count) + ": the restored bytes do not match the volume's CRC-32");
    return false;
  }
  return true;
}

// A volume's data lines must be present or rebuilt from its repair lines,
// and a block's P and Q lines rebuild at most one line each: with fewer
// data and repair lines present than data lines the volume cannot be
// restored.  Tells so, naming its first missing data lines, and returns
// false; the volume's sizes may be anything its header or trailer claims,
// so this costs nothing beyond the lines present.
bool lines_suffice(const GatheredVolume &v, std::uint32_t count, std::uint64_t first_body_line,
                   std::vector<std::string> &problems) {
  const Layout &l = v.layout;
  std::uint64_t data_present = 0, repair_present = 0;
  std::uint64_t next = 0;  // the next data line not yet seen
  std::vector<std::uint64_t> lost;  // the first missing data lines, as text line numbers
  for (const auto &entry : v.lines) {
    const LinePlace place = place_of(l, entry.first);
    if (place.kind == LineKind::repair_p || place.kind == LineKind::repair_q) ++repair_present;
    if (place.kind != LineKind::data) continue;
    ++data_present;
    for (; next < place.index && lost.size() < listed_numbers; ++next)
      lost.push_back(first_body_line + body_line_of_data(l, next));
    next = place.index + 1;
  }
  for (; next < l.data_lines && lost.size() < listed_numbers; ++next)
    lost.push_back(first_body_line + body_line_of_data(l, next));
  const std::uint64_t missing = l.data_lines - data_present;
  if (missing <= repair_present) return true;
  std::string why = l.blocks == 0        ? ", and the volume has no repair lines (made with -i)"
                    : repair_present == 0 ? ", and none of its repair lines is left"
                                          : ", more than the " + std::to_string(repair_present) +
                                                " repair lines left can rebuild";
  problems.push_back(volume_title(v, count) + ": " + lines_word(missing) + number_list(lost, missing) +
                     (missing == 1 ? " is" : " are") + " damaged or missing" + why);
  return false;
}

std::string set_name(const GatheredVolume &v) {
  return v.have_header ? tolvex::display_name(v.facts.name)
                       : "a file of " + std::to_string(v.facts.file_length) + " bytes";
}

std::uint32_t set_size(const VolumeFacts &facts) { return std::max<std::uint32_t>(facts.volume_count, 1); }

// Why a volume can be part of no file, from its own facts; empty when it can.
std::string impossible_volume(const VolumeFacts &f) {
  if (f.volume_count > tolvex::max_volumes)
    return " says its set has more than " + std::to_string(tolvex::max_volumes) + " volumes; refused";
  if (f.volume_no > set_size(f)) return " has a number beyond the set's; refused";
  if (f.volume_length > f.file_length)
    return " holds " + std::to_string(f.volume_length) + " bytes, more than its whole file; refused";
  return "";
}

// The first gathered volume that can be part of a file; null when none can.
const GatheredVolume *first_possible(const Gathering &g) {
  for (const GatheredVolume &v : g.volumes)
    if (impossible_volume(v.facts).empty()) return &v;
  return nullptr;
}

}  // namespace

void gather_text(Gathering &g, const std::string &source, std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(text);
  std::vector<bool> used(lines.size(), false);
  std::vector<std::size_t> header_at(lines.size(), none);
  std::vector<std::size_t> trailer_at(lines.size(), none);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    VolumeFacts facts;
    std::size_t taken = 0;
    std::vector<std::size_t> *mark = nullptr;
    if (lines[i].substr(0, 5) == "nusk1") {
      taken = read_header(lines, i, facts);
      mark = &header_at;
    } else if (lines[i].substr(0, 6) == "/nusk1") {
      taken = read_trailer(lines, i, facts);
      mark = &trailer_at;
    }
    if (taken == 0) continue;
    (*mark)[i] = volume_record(g, source, facts, mark == &header_at);
    for (std::size_t k = 0; k < taken; ++k) used[i + k] = true;
    i += taken - 1;
  }
  bool found = false;
  for (std::size_t i = 0; i < lines.size(); ++i) found = found || header_at[i] != none || trailer_at[i] != none;
  // A body line belongs to the volume whose header comes before it or whose
  // trailer comes after it; trying both keeps a volume usable when either
  // of the two is damaged.  Turned in place (so that a text of short lines
  // costs no more arrays) into the last header at or before each line and
  // the first trailer at or after it.
  std::vector<std::size_t> &header_upto = header_at;
  std::vector<std::size_t> &trailer_from = trailer_at;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (header_upto[i] == none) header_upto[i] = header_upto[i - 1];
  for (std::size_t i = lines.size(); i-- > 1;)
    if (trailer_from[i - 1] == none) trailer_from[i - 1] = trailer_from[i];

  if (!found) {
    g.notes.push_back(tolvex::display_name(source) + ": no volume found in it");
    return;
  }
  Bytes payload;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (used[i]) continue;
    const std::size_t header_before = i > 0 ? header_upto[i - 1] : none;
    const std::size_t trailer_after = i + 1 < lines.size() ? trailer_from[i + 1] : none;
    for (std::size_t candidate : {header_before, trailer_after}) {
      if (candidate == none) continue;
      GatheredVolume &v = g.volumes[candidate];
      std::uint64_t line = 0;
      bool joined = false;
      if (!unframe_line(v.binding, v.layout, lines[i], line, payload)) {
        // A mail program may have broken a long line in two.
        if (i + 1 >= lines.size() || used[i + 1] ||
            !unframe_line(v.binding, v.layout, std::string(lines[i]) + std::string(lines[i + 1]), line, payload))
          continue;
        joined = true;
      }
      v.lines.emplace(line, payload);  // a duplicate keeps the first copy
      if (joined) used[++i] = true;
      break;
    }
  }
}

std::vector<std::uint32_t> missing_volumes(const Gathering &g) {
  std::vector<std::uint32_t> missing;
  const GatheredVolume *first = first_possible(g);
  if (first == nullptr) return missing;
  const VolumeFacts &set = first->facts;
  const std::uint32_t count = set_size(set);  // at most max_volumes
  std::vector<bool> have(count + 1, false);
  for (const GatheredVolume &v : g.volumes)
    if (same_set(v.facts, set) && v.facts.volume_no <= count) have[v.facts.volume_no] = true;
  for (std::uint32_t k = 1; k <= count; ++k)
    if (!have[k]) missing.push_back(k);
  return missing;
}

std::vector<std::string> sibling_names(const std::string &given, const std::vector<std::uint32_t> &missing) {
  std::vector<std::string> names;
  bool upper = true;
  if (!tolvex::ends_with_volume_extension(given, upper)) return names;
  const std::string stem = given.substr(0, given.size() - tolvex::extension_length);
  for (std::uint32_t k : missing) {
    if (k > tolvex::max_volumes) continue;  // no extension names it
    std::string ext = tolvex::volume_extension(k).data();
    if (!upper) ext[1] = static_cast<char>(ext[1] - 'A' + 'a');
    if (!tolvex::is_partial_name(stem + ext)) names.push_back(stem + ext);
  }
  return names;
}

bool restore_file(const Gathering &g, Restored &out) {
  out = Restored();
  if (g.volumes.empty()) {
    out.problems.push_back("no volume was found");
    return false;
  }
  const GatheredVolume *first = first_possible(g);
  const VolumeFacts set = first != nullptr ? first->facts : VolumeFacts();
  const std::uint32_t count = set_size(set);  // at most max_volumes
  std::vector<const GatheredVolume *> chosen(count + 1, nullptr);
  const GatheredVolume *header = nullptr;
  for (const GatheredVolume &v : g.volumes) {
    const std::string said = tolvex::display_name(v.source) + ": volume " + std::to_string(v.facts.volume_no) +
                             " of " + std::to_string(v.facts.volume_count) + " of " + set_name(v);
    if (const std::string why = impossible_volume(v.facts); !why.empty()) {
      out.notes.push_back(said + why);
    } else if (!same_set(v.facts, set)) {
      const bool same_file = v.facts.file_length == set.file_length && v.facts.file_crc32 == set.file_crc32;
      out.notes.push_back(said + (same_file ? " was cut from the same file with other settings; refused"
                                            : " belongs to another file; refused"));
    } else if (chosen[v.facts.volume_no] != nullptr) {
      out.notes.push_back(said + " holds " + std::to_string(v.facts.volume_length) + " bytes where another copy holds " +
                          std::to_string(chosen[v.facts.volume_no]->facts.volume_length) +
                          ": it was cut with other size settings; refused");
    } else {
      chosen[v.facts.volume_no] = &v;
      if (header == nullptr && v.have_header) header = &v;
    }
  }
  if (first == nullptr) {
    out.problems.push_back("no usable volume was found");
    return false;
  }
  for (std::uint32_t k = 1; k <= count; ++k)
    if (chosen[k] == nullptr)
      out.problems.push_back("volume " + std::to_string(k) + " of " + std::to_string(count) + " is missing");
  if (header == nullptr)
    out.problems.push_back("no volume of the file has a readable header, which holds its name and CRC-16");
  if (!out.problems.empty()) return false;

  out.file = header->facts;
  std::uint64_t total = 0;
  for (std::uint32_t k = 1; k <= count; ++k) total += chosen[k]->facts.volume_length;
  for (std::uint32_t k = 2; k < count; ++k)
    if (chosen[k]->facts.volume_length != chosen[1]->facts.volume_length)
      out.problems.push_back(volume_title(*chosen[k], count) + " holds " +
                             std::to_string(chosen[k]->facts.volume_length) + " bytes where volume 1 holds " +
                             std::to_string(chosen[1]->facts.volume_length) +
                             ": the volumes were cut with different size settings");
  if (total != set.file_length)
    out.problems.push_back("the volumes hold " + std::to_string(total) + " bytes but the file has " +
                           std::to_string(set.file_length));
  if (!out.problems.empty()) return false;

  const std::uint64_t first_body_line = 2 + name_line_count(out.file.name.size());
  for (std::uint32_t k = 1; k <= count; ++k) lines_suffice(*chosen[k], count, first_body_line, out.problems);
  if (!out.problems.empty()) return false;
  out.data.reserve(set.file_length);
  for (std::uint32_t k = 1; k <= count; ++k) {
    VolumeWork w;
    w.volume = chosen[k];
    w.count = count;
    w.first_body_line = first_body_line;
    decode_volume(w, out.data, out.rebuilt_lines, out.problems);
  }
  if (!out.problems.empty()) return false;
  const auto crc16 =
      static_cast<std::uint16_t>(~tolvex::update_crc16(tolvex::crc16_start, out.data.data(), out.data.size()));
  const std::uint32_t crc32 = ~tolvex::update_crc32(tolvex::crc32_start, out.data.data(), out.data.size());
  if (out.data.size() != set.file_length || crc32 != set.file_crc32 || crc16 != out.file.file_crc16)
    out.problems.push_back("the restored file does not match its length and CRCs");
  return out.problems.empty();
}

}  // namespace nusk
