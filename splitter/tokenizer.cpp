/*
 * Splits a command text into heap copies of its words. tokenize_command calls next_token
 * repeatedly, each call resuming where the last one stopped, and copies the shared word buffer
 * before the next call overwrites it.
 */
#include "tokenizer.h"

#include <cstdlib>
#include <cstring>

namespace tolvex::splitter {

const char *next_token(WordBuffer &word, const char *position) {
  word.length = 0;
  word.overflow = false;
  bool quoted = false;
  bool ended = false;
  while (*position != '\0' && !ended) {
    const char c = *position++;
    if (c == '"') {
      // A quote is dropped and only switches the mode, even inside a word: a"b c"d gives ab cd.
      // Without a closing quote the word runs to the end of the text.
      quoted = !quoted;
      continue;
    }
    if (c == ' ' && !quoted) {
      // Only the last space of a run ends the word, so the whole run is
      // consumed with the word in front of it.
      ended = *position != ' ';
      continue;
    }
    if (word.length + 1 < word.text.size())
      word.text[word.length++] = c;
    else
      word.overflow = true;
  }
  word.text[word.length] = '\0';
  return position;
}

WordsResult tokenize_command(WordBuffer &word, char **slots, const char *text) {
  WordsResult result;
  const char *position = text;
  while (*position != '\0') {
    position = next_token(word, position);
    if (word.overflow) {
      result.status = WordsStatus::word_too_long;
      break;
    }
    // Leading spaces and a bare "" both yield an empty word, which takes no slot.
    if (word.length == 0) continue;
    if (result.count == max_words) {
      result.status = WordsStatus::too_many_words;
      break;
    }
    char *copy = static_cast<char *>(std::malloc(word.length + 1));
    if (copy == nullptr) {
      result.status = WordsStatus::no_memory;
      break;
    }
    std::memcpy(copy, word.text.data(), word.length + 1);
    slots[result.count++] = copy;
  }
  if (result.status != WordsStatus::ok) {
    release_words(slots, result.count);
    result.count = 0;
  }
  // The count is at most max_words here, so the null fits in the last of the max_words + 1
  // entries.
  slots[result.count] = nullptr;
  return result;
}

void release_words(char **slots, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::free(slots[i]);
    slots[i] = nullptr;
  }
}

}  // namespace tolvex::splitter
