// Cutting a command text into words.
#include "splitter/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tolvex::splitter {
namespace {

// Something that is not null, to see which slots tokenize_command overwrote.
char untouched_mark = '#';
char *const untouched = &untouched_mark;

struct Slots {
  // Exactly the room tokenize_command is promised, so a write past it is caught
  // by the address sanitizer.
  std::vector<char *> entries = std::vector<char *>(max_words + 1, untouched);
  WordBuffer word;
  WordsResult result;

  explicit Slots(const char *text) { result = tokenize_command(word, entries.data(), text); }
  Slots(const Slots &) = delete;
  Slots &operator=(const Slots &) = delete;
  ~Slots() {
    if (result.status == WordsStatus::ok) release_words(entries.data(), result.count);
  }

  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < result.count; ++i) out.emplace_back(entries[i]);
    return out;
  }
};

struct SplitCase {
  const char *text;
  std::vector<std::string> words;
};

TEST(SplitCommand, CutsWordsAtSpacesAndJoinsQuotedParts) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"   ", {}},
      {"-s file.txt", {"-s", "file.txt"}},
      {"  -s   a.txt  ", {"-s", "a.txt"}},
      {"a ", {"a"}},
      {"-s \"my file.txt\"", {"-s", "my file.txt"}},
      {"ab\"x y\"z", {"abx yz"}},
      {"\"p\"q\"r\"", {"pqr"}},
      {"\"a b\"e d", {"a be", "d"}},
      {"-o\"out dir\" x", {"-oout dir", "x"}},
      {"a  \"b\"", {"a", "b"}},
      {"a \"\" b", {"a", "b"}},
      {"\"\"", {}},
      {"x \"a b\" \"\" y", {"x", "a b", "y"}},
      {"a \" \" b", {"a", " ", "b"}},
      {"\"  \"", {"  "}},
      {"-s \"a  b", {"-s", "a  b"}},
      {"\" ", {" "}},
      {" \"", {}},
      {"a\"", {"a"}},
      // Tabs, carriage returns and line feeds are ordinary word bytes.
      {"a\tb c\rd\ne", {"a\tb", "c\rd\ne"}},
      // Bytes of double-byte characters are never taken as pairs: a second
      // byte 0x5C is an ordinary byte, and a space or a quote after a lead
      // byte keeps its meaning.
      {"\x95\\.txt \x83\x5C", {"\x95\\.txt", "\x83\\"}},
      {"\x83 x", {"\x83", "x"}},
      {"\x83\"a b\"", {"\x83" "a b"}},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(std::string("text [") + c.text + "]");
    Slots slots(c.text);
    EXPECT_EQ(slots.result.status, WordsStatus::ok);
    ASSERT_EQ(slots.result.count, c.words.size());
    EXPECT_EQ(slots.words(), c.words);
    EXPECT_EQ(slots.entries[slots.result.count], nullptr);
    // Nothing beyond the closing null is written.
    EXPECT_EQ(slots.entries[slots.result.count + 1], untouched);
  }
}

TEST(SplitCommand, WordsAreCopiesOfTheirOwn) {
  std::string text = "one two";
  Slots slots(text.c_str());
  ASSERT_EQ(slots.result.count, 2u);
  text.assign(text.size(), 'z');
  EXPECT_EQ(slots.words(), (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(slots.entries[0], slots.entries[1]);
}

struct TokenCase {
  const char *text;
  const char *word;
  std::size_t consumed;
};

TEST(NextToken, TakesOneWordWithTheRunOfSpacesAfterIt) {
  const std::array<TokenCase, 8> cases = {{
      {"ab   cd", "ab", 5},
      {"ab", "ab", 2},
      {"ab ", "ab", 3},
      // A run of spaces at the start gives one empty word.
      {"   x", "", 3},
      {"\"a b\" c", "a b", 6},
      // An unclosed quote holds to the end of the text.
      {"\"a  b", "a  b", 5},
      {"\"\" x", "", 3},
      {"a\" \"b c", "a b", 6},
  }};
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(std::string("text [") + c.text + "]");
    WordBuffer word;
    word.text.fill('#');
    const char *end = next_token(word, c.text);
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed);
    EXPECT_EQ(std::string(word.text.data()), c.word);
    EXPECT_EQ(word.length, std::strlen(c.word));
    EXPECT_FALSE(word.overflow);
  }
}

TEST(NextToken, WalksTheTextWordByWord) {
  WordBuffer word;
  const char *text = "\"a b\" longer  x";
  const char *position = next_token(word, text);
  EXPECT_STREQ(word.text.data(), "a b");
  position = next_token(word, position);
  EXPECT_STREQ(word.text.data(), "longer");
  position = next_token(word, position);
  EXPECT_STREQ(word.text.data(), "x");
  EXPECT_EQ(word.length, 1u);
  EXPECT_EQ(*position, '\0');
}

TEST(NextToken, MarksAWordThatDoesNotFitAndStaysInsideTheBuffer) {
  const std::string longest(word_buffer_size - 1, 'x');
  WordBuffer word;
  next_token(word, longest.c_str());
  EXPECT_FALSE(word.overflow);
  EXPECT_EQ(word.length, longest.size());
  EXPECT_EQ(std::string(word.text.data()), longest);

  const std::string too_long = longest + "yz";
  const char *end = next_token(word, too_long.c_str());
  EXPECT_TRUE(word.overflow);
  EXPECT_EQ(word.length, word_buffer_size - 1);
  EXPECT_EQ(word.text[word_buffer_size - 1], '\0');
  EXPECT_EQ(static_cast<std::size_t>(end - too_long.c_str()), too_long.size());

  // The next word starts without the mark.
  next_token(word, "short");
  EXPECT_FALSE(word.overflow);
}

TEST(SplitCommand, TakesAWordOf8191BytesWhole) {
  const std::string longest(8191, 'w');
  struct LongCase {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<LongCase> cases = {
      {longest, {longest}},
      {"-s " + longest + " b", {"-s", longest, "b"}},
      // Quotes are not part of the word and do not count.
      {"\"" + longest + "\"", {longest}},
      {std::string("\"").append(longest, 2) + " \"w", {longest.substr(2) + " w"}},
  };
  for (const LongCase &c : cases) {
    SCOPED_TRACE(c.words.size());
    Slots slots(c.text.c_str());
    ASSERT_EQ(slots.result.status, WordsStatus::ok);
    EXPECT_EQ(slots.words(), c.words);
  }
}

struct RefusalCase {
  std::string text;
  std::size_t words_before;  // words placed before the long one
};

TEST(SplitCommand, RefusesALongerWordAndReleasesTheWordsBeforeIt) {
  const std::string too_long(8192, 'w');
  const std::vector<RefusalCase> cases = {
      {too_long, 0},
      {"a b " + too_long, 2},
      {"a b " + too_long + " c", 2},
      {"x \"" + too_long.substr(1) + " \"", 1},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.words_before);
    Slots slots(c.text.c_str());
    EXPECT_EQ(slots.result.status, WordsStatus::word_too_long);
    EXPECT_EQ(slots.result.count, 0u);
    // The copies made before are released and their slots cleared; slot 0
    // closes the empty vector.
    EXPECT_EQ(slots.entries[0], nullptr);
    for (std::size_t i = 1; i < c.words_before; ++i) EXPECT_EQ(slots.entries[i], nullptr) << i;
    EXPECT_EQ(slots.entries[std::max<std::size_t>(c.words_before, 1)], untouched);
  }
}

std::string numbered_words(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.append("w").append(std::to_string(i)).append(" ");
  return text;
}

TEST(SplitCommand, Takes4094Words) {
  // Empty words do not count.
  const std::string text = "\"\" " + numbered_words(4094) + "\"\"";
  Slots slots(text.c_str());
  ASSERT_EQ(slots.result.status, WordsStatus::ok);
  ASSERT_EQ(slots.result.count, 4094u);
  for (std::size_t i = 0; i < 4094; ++i) {
    if (slots.entries[i] == nullptr || slots.entries[i] != std::string("w").append(std::to_string(i))) {
      ADD_FAILURE() << "slot " << i;
      break;
    }
  }
  EXPECT_EQ(slots.entries[4094], nullptr);
}

TEST(SplitCommand, RefusesMoreWordsAndReleasesThem) {
  for (std::size_t count : {std::size_t{4095}, std::size_t{5000}}) {
    const std::string text = numbered_words(count);
    Slots slots(text.c_str());
    EXPECT_EQ(slots.result.status, WordsStatus::too_many_words);
    EXPECT_EQ(slots.result.count, 0u);
    for (std::size_t i = 0; i < max_words; ++i) {
      if (slots.entries[i] != nullptr) {
        ADD_FAILURE() << "slot " << i << " still holds a word";
        break;
      }
    }
    // The vector is never written beyond its last slot.
    EXPECT_EQ(slots.entries[max_words], untouched);
  }
}

TEST(ReleaseWords, FreesAndClearsEachSlot) {
  std::vector<char *> slots(max_words + 1, untouched);
  WordBuffer word;
  const WordsResult result = tokenize_command(word, slots.data(), "x y z");
  ASSERT_EQ(result.count, 3u);
  release_words(slots.data(), result.count);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  EXPECT_EQ(slots[4], untouched);
}

}  // namespace
}  // namespace tolvex::splitter
