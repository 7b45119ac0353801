/*
 * Joins the CRCs of a file's parts, in file order, and compares the totals with expected ones.
 */
#include "base/file_checks.h"

namespace tolvex {

PartChecks part_checks_of(const unsigned char *data, std::size_t count) {
  // The CRC-16 starts from 0 because the file's own register already carries the 0xFFFF start.
  return {count, update_crc16(0, data, count), ~update_crc32(crc32_start, data, count)};
}

void join_part(FileChecks &checks, const PartChecks &part) {
  checks.crc16 = joined_crc16(checks.crc16, part.crc16, part.length);
  checks.crc32 = joined_crc32(checks.crc32, part.crc32, part.length);
  checks.length += part.length;
}

bool checks_match(const FileChecks &checks, std::uint64_t length, std::uint16_t crc16, std::uint32_t crc32) {
  // ~ works on an int: an empty file's 0xFFFF becomes 0xFFFF0000, which the cast cuts to 0.
  return checks.length == length && checks.crc32 == crc32 && static_cast<std::uint16_t>(~checks.crc16) == crc16;
}

}  // namespace tolvex
