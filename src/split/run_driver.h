// The run of one call: options, then each source cut into its volumes.
#ifndef TOLVEX_RUN_DRIVER_H
#define TOLVEX_RUN_DRIVER_H

#include <array>
#include <cstdint>

namespace tolvex {

// Fields that hold names: 255 characters and a terminator.
inline constexpr std::size_t name_size = 256;
using NameText = std::array<char, name_size>;

inline constexpr const char *program_word = "TOLVEX32.DLL";

struct RunSettings {
  char mode = '\0';  // '7', '8', 'n' or 's'; '\0' until one is chosen
  std::uint32_t m_value = 500;
  std::uint32_t t_value = 200;
  std::uint32_t O_value = 0;
  bool i_flag = false;
  bool append_ext = true;
  NameText output_name{};
  NameText temp_name{};
  NameText input_name{};
  std::uint32_t volume_no = 1;
};

// The settings of the run in progress; one per process.
extern RunSettings run_settings;

// Run codes (the result of a call adds 0x8000 to a positive one).
inline constexpr int run_ok = 0;
inline constexpr int run_create_error = 37;
inline constexpr int run_cant_split = 161;
inline constexpr int run_open_error = 162;
inline constexpr int run_too_many_volumes = 163;
inline constexpr int run_bad_command = 164;
inline constexpr int run_source_refused = 165;

// Walks words 1..count-1 of `words` (word 0 is the program word) and returns
// the run code of the last source processed.
int split_main(std::uint32_t owner, int count, char **words);

}  // namespace tolvex

#endif
