// Cuts a command text into words the way a command line is cut: spaces
// separate words, double quotes let a word hold spaces.
#ifndef TOLVEX_TOKENIZER_H
#define TOLVEX_TOKENIZER_H

#include <array>
#include <cstddef>

namespace tolvex::splitter {

inline constexpr std::size_t word_buffer_size = 8192;  // longest word 8191 bytes
inline constexpr std::size_t argument_slots = 4096;    // program word, words, null
inline constexpr std::size_t max_words = argument_slots - 2;

struct WordBuffer {
  std::array<char, word_buffer_size> text{};
  std::size_t length = 0;
  bool overflow = false;  // the word had more bytes than fit; `text` is cut
};

// Collects the next word into `word` (possibly empty) and returns the
// position just after the text consumed.
const char *next_token(WordBuffer &word, const char *position);

enum class WordsStatus { ok, too_many_words, word_too_long, no_memory };

struct WordsResult {
  std::size_t count = 0;  // words placed
  WordsStatus status = WordsStatus::ok;
};

// Puts copies of the words of `text` into slots[0..n-1] and a null into
// slots[n], collecting each word in `word` first; `slots` has room for
// max_words + 1 entries.  On any status but ok no word is kept: the copies
// are released and slots[0] is null.
WordsResult tokenize_command(WordBuffer &word, char **slots, const char *text);

// Releases the copies that tokenize_command made.
void release_words(char **slots, std::size_t count);

}  // namespace tolvex::splitter

#endif
