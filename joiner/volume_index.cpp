#include "volume_index.h"

#include <algorithm>

#include "nusk/format.h"
#include "nusk/recovery_volume.h"

namespace tolvex::joiner {
namespace {

using nusk::VolumeFacts;

constexpr std::size_t none = static_cast<std::size_t>(-1);

VolumeKey key_of(VolumeKind kind, const VolumeFacts &f) {
  return {kind, f.file_length, f.file_crc32, f.volume_count, f.mode, f.no_repair, f.check_interval, f.volume_no,
          f.volume_length};
}

// The number of a place in g.places, added when new.
std::uint32_t place_id(Gathering &g, const std::string &place) {
  const auto found = g.place_ids.find(place);
  if (found != g.place_ids.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(g.places.size());
  g.places.push_back(place);
  g.place_ids.emplace(place, id);
  return id;
}

// Whether the index keeps a header or trailer with these facts, within
// the bounds of what it keeps (kept_sets, kept_set_volumes, kept_copies);
// counts it either way, and notes the first of each kind left out.
bool keep_marker(Gathering &g, VolumeKind kind, const VolumeFacts &facts) {
  const auto copies = g.copies.find(key_of(kind, facts));
  if (copies != g.copies.end()) {
    if (copies->second < kept_copies) return ++copies->second, true;
    if (g.copies_left_out++ == 0)
      g.notes.push_back("more than " + std::to_string(kept_copies) +
                        " copies of a volume were found; the others were left out");
    return false;
  }
  const std::pair<std::uint32_t, std::uint32_t> set{facts.file_length, facts.file_crc32};
  const bool chosen = g.set_chosen && set == std::pair(g.set_length, g.set_crc32);
  auto records = g.set_records.find(set);
  const std::size_t others = g.set_records.size() - (g.set_chosen && g.set_records.count({g.set_length, g.set_crc32}) != 0);
  if (records == g.set_records.end() && (chosen || others < kept_sets)) records = g.set_records.emplace(set, 0).first;
  if (records == g.set_records.end() || records->second == kept_set_volumes) {
    if (g.volumes_left_out++ == 0) {
      if (records == g.set_records.end()) g.sets_left_out_note = g.notes.size();
      g.notes.push_back(records == g.set_records.end()
                            ? "volumes of more than " + std::to_string(kept_sets) +
                                  " files were found; those of the later files were left out"
                            : "more than " + std::to_string(kept_set_volumes) +
                                  " volumes of one file were found; the others were left out");
    }
    return false;
  }
  ++records->second;
  g.copies.emplace(key_of(kind, facts), 1);
  return true;
}

// The record of the volume these facts describe, made when new.
std::size_t volume_record(Gathering &g, std::uint32_t place, const Marker &marker) {
  const VolumeFacts &facts = marker.facts;
  const bool from_header = marker.header;
  const auto [found, made] = g.index.try_emplace(key_of(marker.kind, facts), g.volumes.size());
  const std::size_t index = found->second;
  if (made) {
    GatheredVolume v;
    v.kind = marker.kind;
    v.facts = facts;
    v.source = place;
    make_layout(facts, v.layout);
    v.binding = binding_register(marker.kind, facts);
    g.volumes.push_back(std::move(v));
  }
  GatheredVolume &v = g.volumes[index];
  if (std::find(v.found_in.begin(), v.found_in.end(), place) == v.found_in.end()) v.found_in.push_back(place);
  if (from_header && !v.have_header) {
    v.have_header = true;
    v.facts.name = facts.name;
    v.facts.name_utf8 = facts.name_utf8;
    v.facts.file_crc16 = facts.file_crc16;
  }
  // The first copy's digest line is the volume's.
  if (from_header && facts.has_digest && !v.facts.has_digest) {
    v.facts.has_digest = true;
    v.facts.digest = facts.digest;
  } else if (!from_header && !v.have_trailer) {
    v.have_trailer = true;
    v.facts.volume_crc32 = facts.volume_crc32;
  } else if (!from_header && facts.volume_crc32 != v.facts.volume_crc32 &&
             std::find(v.other_volume_crc32s.begin(), v.other_volume_crc32s.end(), facts.volume_crc32) ==
                 v.other_volume_crc32s.end() &&
             v.other_volume_crc32s.size() < kept_copies) {
    v.other_volume_crc32s.push_back(facts.volume_crc32);
  }
  return index;
}

// Keeps a line read as the last one ahead.
void keep_line(IndexRun &run, const RawLine &raw, std::string_view text) {
  if (run.count == run.ring.size()) {  // full: grow, oldest first
    std::vector<IndexLine> grown(std::max<std::size_t>(4, 2 * run.ring.size()));
    for (std::size_t i = 0; i < run.count; ++i) grown[i] = std::move(run.ring[(run.head + i) % run.ring.size()]);
    run.ring = std::move(grown);
    run.head = 0;
  }
  IndexLine &line = run.ring[(run.head + run.count++) % run.ring.size()];
  line.text.assign(text);
  line.start = raw.start;
  line.end = raw.end;
  line.overlong = raw.overlong;
}

// True when line k ahead is there, reading it when needed.
bool have_line(IndexRun &run, std::size_t k) {
  RawLine raw;
  while (run.count <= k) {
    if (!next_line(run.feed, raw)) return false;
    const std::string_view text = clean_line(raw.text);
    if (text.empty() && !raw.overlong) continue;
    keep_line(run, raw, text);
  }
  return true;
}

const IndexLine &line_ahead(const IndexRun &run, std::size_t k) { return run.ring[(run.head + k) % run.ring.size()]; }

void drop_lines(IndexRun &run, std::size_t n) {
  run.head = (run.head + n) % run.ring.size();
  run.count -= n;
}

// A header line of any kind, the kind told by the line's tag.
bool parse_any_header(std::string_view text, Marker &marker, std::size_t &name_chars, std::uint32_t &check) {
  return kind_by_tag(text, &VolumeKindRules::header_tag, marker.kind) &&
         parse_header_fields(marker.kind, text, marker.facts, name_chars, check);
}

bool parse_any_trailer(std::string_view text, Marker &marker) {
  return kind_by_tag(text, &VolumeKindRules::trailer_tag, marker.kind) &&
         parse_trailer(marker.kind, text, marker.facts);
}

// A header at the first line ahead with its name lines; the number of lines
// it takes, 0 when it is not one.  A header line broken in two by a mail
// program is tried joined again.
std::size_t read_header(IndexRun &run, Marker &marker) {
  VolumeFacts &facts = marker.facts;
  std::size_t name_chars = 0;
  std::uint32_t check = 0;
  std::size_t used = 1;
  if (!parse_any_header(line_ahead(run, 0).text, marker, name_chars, check)) {
    if (!have_line(run, 1) || line_ahead(run, 1).overlong ||
        !parse_any_header(line_ahead(run, 0).text + " " + line_ahead(run, 1).text, marker, name_chars, check))
      return 0;
    used = 2;
  }
  std::string name_text;
  while (name_text.size() < name_chars && have_line(run, used)) {
    if (line_ahead(run, used).overlong) return 0;
    name_text += line_ahead(run, used++).text;
  }
  nusk::Bytes name;
  if (name_text.size() != name_chars || !nusk::decode_base85(name_text, name)) return 0;
  facts.name.assign(name.begin(), name.end());
  if (header_check(marker.kind, facts) != check) return 0;
  // The digest line, when the volume carries it, follows the name lines;
  // its check binds it to this volume.  One that a mail program broke in
  // two at its blank is tried joined again.  A line that is not this
  // volume's digest line is left to be read as a body line.
  const std::uint32_t binding = binding_register(marker.kind, facts);
  if (!have_line(run, used) || line_ahead(run, used).overlong) return used;
  if (nusk::parse_digest_line(line_ahead(run, used).text, binding, facts.digest)) {
    facts.has_digest = true;
    return used + 1;
  }
  if (have_line(run, used + 1) && !line_ahead(run, used + 1).overlong &&
      nusk::parse_digest_line(line_ahead(run, used).text + " " + line_ahead(run, used + 1).text, binding,
                              facts.digest)) {
    facts.has_digest = true;
    return used + 2;
  }
  return used;
}

std::size_t read_trailer(IndexRun &run, Marker &marker) {
  if (parse_any_trailer(line_ahead(run, 0).text, marker)) return 1;
  if (have_line(run, 1) && !line_ahead(run, 1).overlong &&
      parse_any_trailer(line_ahead(run, 0).text + " " + line_ahead(run, 1).text, marker))
    return 2;
  return 0;
}

// The place of a header or trailer that begins at `at`: its message, for
// mail, else the text.  Lines come in order, so a message that ended before
// one is no longer needed; the reader, a block ahead, keeps few others.
std::uint32_t place_at(IndexRun &run, std::uint64_t at) {
  if (run.mail == nullptr) return place_id(*run.g, *run.name);
  std::vector<MailMessage> &messages = run.mail->messages;
  // A message still being read has its end at its start.
  const auto ended_before = [at](const MailMessage &m) { return m.end != m.start && m.end <= at; };
  while (run.message_head < messages.size() && ended_before(messages[run.message_head])) ++run.message_head;
  if (run.message_head > 64 && run.message_head * 2 > messages.size()) {
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(run.message_head));
    run.message_head = 0;
  }
  if (run.message_head < messages.size()) {
    const MailMessage &m = messages[run.message_head];
    if (m.start <= at && (at < m.end || m.end == m.start)) return place_id(*run.g, m.place);
  }
  return place_id(*run.g, *run.name);
}

}  // namespace

void index_lines(IndexRun &run) {
  for (;;) {
    if (run.count == 0) {
      // With no line ahead, a line that starts no header or trailer (a
      // body line, most of a text) is passed over where it lies; the
      // others are kept to be read with the lines after them.
      RawLine raw;
      if (!next_line(run.feed, raw)) break;
      const std::string_view text = clean_line(raw.text);
      if (text.empty() && !raw.overlong) continue;
      if (raw.overlong || !starts_volume_tag(text)) {
        run.found.gap_has_lines.back() = true;
        continue;
      }
      keep_line(run, raw, text);
    }
    const IndexLine &line = line_ahead(run, 0);
    Marker marker;
    std::size_t taken = 0;
    VolumeKind kind{};
    if (!line.overlong && kind_by_tag(line.text, &VolumeKindRules::header_tag, kind)) {
      taken = read_header(run, marker);
      marker.header = true;
    } else if (!line.overlong && kind_by_tag(line.text, &VolumeKindRules::trailer_tag, kind)) {
      taken = read_trailer(run, marker);
    }
    if (taken != 0 && !keep_marker(*run.g, marker.kind, marker.facts)) {
      run.found.gap_has_lines.back() = true;
      drop_lines(run, taken);
      continue;
    }
    if (taken == 0) {
      run.found.gap_has_lines.back() = true;
      drop_lines(run, 1);
      continue;
    }
    marker.start = line_ahead(run, 0).start;
    marker.end = line_ahead(run, taken - 1).end;
    marker.place = place_at(run, marker.start);
    run.found.markers.push_back(std::move(marker));
    run.found.gap_has_lines.push_back(false);
    drop_lines(run, taken);
  }
  run.found.end = run.feed.bytes.position;
}

// Records the volumes of an indexed text and the places of their body lines:
// a body line belongs to the volume whose header comes before it or whose
// trailer comes after it, trying both keeps a volume usable when either of
// the two is damaged.  Gap k lies between markers k - 1 and k; a header's
// lines reach to the next header, a trailer's back to the previous trailer.
void record_text(Gathering &g, std::size_t source, const TextIndex &found) {
  const std::vector<Marker> &markers = found.markers;
  const std::size_t gaps = markers.size() + 1;
  const auto gap_range = [&](std::size_t k) {
    return TextRange{source, k == 0 ? 0 : markers[k - 1].end, k == markers.size() ? found.end : markers[k].start};
  };
  std::size_t previous_trailer = none;
  for (std::size_t m = 0; m < markers.size(); ++m) {
    const std::size_t volume = volume_record(g, markers[m].place, markers[m]);
    std::vector<TextRange> &ranges = g.volumes[volume].ranges;
    if (markers[m].header) {
      for (std::size_t k = m + 1; k < gaps; ++k) {
        if (found.gap_has_lines[k]) ranges.push_back(gap_range(k));
        if (k < markers.size() && markers[k].header) break;
      }
    } else {
      for (std::size_t k = previous_trailer == none ? 0 : previous_trailer + 1; k <= m; ++k)
        if (found.gap_has_lines[k]) ranges.push_back(gap_range(k));
      previous_trailer = m;
    }
  }
}

}  // namespace tolvex::joiner
