// The header, trailer and binding prefix of a volume written under a given
// pair of markers: data volumes use header_marker/trailer_marker, recovery
// volumes theirs.  Everything after the marker is the same for both, so one
// writer and one parser serve them.  Between format.cpp and
// recovery_volume.cpp.
#ifndef NUSK_VOLUME_TAGS_H
#define NUSK_VOLUME_TAGS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "nusk/format.h"

namespace nusk {

struct VolumeTags {
  std::string_view header;
  std::string_view trailer;
};
inline constexpr VolumeTags data_volume_tags{header_marker, trailer_marker};
inline constexpr VolumeTags recovery_volume_tags{recovery_header_marker, recovery_trailer_marker};

std::string tagged_header_line(const VolumeTags &tags, const VolumeFacts &facts);
std::uint32_t tagged_header_check(const VolumeTags &tags, const VolumeFacts &facts);
bool parse_tagged_header_fields(const VolumeTags &tags, std::string_view line, VolumeFacts &facts,
                                std::size_t &name_chars, std::uint32_t &check);
std::string tagged_trailer_line(const VolumeTags &tags, const VolumeFacts &facts);
bool parse_tagged_trailer(const VolumeTags &tags, std::string_view line, VolumeFacts &facts);
// The binding prefix starts with the header marker, so that lines of a
// recovery volume and of a data volume with the same facts differ.
std::uint32_t tagged_binding_register(const VolumeTags &tags, const VolumeFacts &facts);

}  // namespace nusk

#endif
