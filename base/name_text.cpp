/*
 * Finds and copies the last part of a path and converts between decimal text and numbers, writing
 * into buffers the caller must make large enough. Under NameRule::cp932 a path is walked by whole
 * characters, since a second byte may look like a separator.
 */
#include "base/name_text.h"

#include <array>

#include "base/cp932.h"

namespace tolvex {
namespace {

// One flag per byte value, from the one rule of code page 932.
constexpr std::array<bool, 256> make_lead_bytes() {
  std::array<bool, 256> lead{};
  for (unsigned c = 0; c < 256; ++c) lead[c] = cp932::is_name_lead_byte(static_cast<unsigned char>(c));
  return lead;
}

constexpr auto lead_bytes = make_lead_bytes();

bool is_separator(unsigned char c, NameRule rule) {
  return rule == NameRule::cp932 ? c == '/' || c == '\\' || c == ':' : c == '/';
}

}  // namespace

bool is_lead_byte(unsigned char c) { return lead_bytes[c]; }

std::size_t final_component(std::string_view path, NameRule rule) {
  std::size_t start = 0;
  bool second_byte = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // In code page 932 the bytes 83 5C are one character, so this 5C is no backslash.
    if (second_byte) {
      second_byte = false;
      continue;
    }
    second_byte = rule == NameRule::cp932 && is_lead_byte(c);
    if (is_separator(c, rule)) start = i + 1;
  }
  return start;
}

// Returns the last dot within dest, or the terminator when there is none: "a/b.c" copies "b.c" and
// gives dest + 1.
char *base_name(char *dest, const char *path, NameRule rule) {
  const char *start = path + final_component(path, rule);
  char *out = dest;
  char *dot = nullptr;
  for (const char *p = start; *p != '\0'; ++p, ++out) {
    *out = *p;
    if (*p == '.') dot = out;
  }
  *out = '\0';
  return dot != nullptr ? dot : out;
}

std::uint32_t parse_number(const char *text) {
  std::uint32_t value = 0;
  // The low four bits turn '7' (0x37) into 7; nothing checks for digits, and values past 32 bits
  // wrap.
  for (; *text != '\0'; ++text) value = value * 10u + (static_cast<unsigned char>(*text) & 0x0Fu);
  return value;
}

int format_number(char *dest, std::uint32_t value) {
  // Ten digits hold 4294967295, so dest needs up to eleven bytes.
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  for (int i = 0; i < count; ++i) dest[i] = digits[count - 1 - i];
  dest[count] = '\0';
  return count;
}

char *copy_end(char *dest, const char *text) {
  while ((*dest = *text) != '\0') {
    ++dest;
    ++text;
  }
  return dest;
}

}  // namespace tolvex
