// The encoder bridge with a simulated loader: every load, lookup and
// encoder outcome can be brought about and watched.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "splitter/output_buffer.h"
#include "splitter/encoder_bridge.h"
#include "nusk32.h"

namespace {

// The buffer of the call the bridge serves.
tolvex::splitter::OutputBuffer output;

// What the simulated library and encoder do, and what they saw.
struct Simulation {
  bool loads = true;
  bool has_entry = true;
  bool has_digest_entry = false;  // the library exports NuskSha256 too
  int32_t result = 0;
  int error = 0;
  std::string text;  // left in the output area
  int loaded = 0;
  int released = 0;
  std::vector<std::string> arguments;
  std::vector<std::string> entries;  // the entry each call went to
  std::vector<uint32_t> owners;
  std::vector<std::ptrdiff_t> offsets;  // of the output area in the buffer
  std::vector<int32_t> rooms;
};

// Global because the loader's functions are captureless lambdas and fake_nusk is a plain function,
// so none of them can carry state. The fixture resets it before each test; within a test the
// counts and lists add up over the calls.
Simulation sim;
// Its address serves as the library handle; the value is not used. The lookup and the release can
// thus check that they get back the handle the load gave out.
int library_token;

int32_t NUSK_CALL fake_nusk(uint32_t owner, const char *arguments, char *area, int32_t room) {
  sim.entries.emplace_back("Nusk");
  sim.arguments.emplace_back(arguments);
  sim.owners.push_back(owner);
  sim.offsets.push_back(area - output.text);
  sim.rooms.push_back(room);
  if (!sim.text.empty()) std::memcpy(area, sim.text.c_str(), sim.text.size() + 1);
  errno = sim.error;
  return sim.result;
}

int32_t NUSK_CALL fake_nusk_sha256(uint32_t owner, const char *arguments, char *area, int32_t room) {
  const int32_t result = fake_nusk(owner, arguments, area, room);
  sim.entries.back() = "NuskSha256";
  return result;
}

constexpr tolvex::splitter::EncoderLoader fake_loader{
    [](const char *) -> tolvex::platform::LibraryHandle {
      // A failed load is not counted, so `loaded` is the number of handles given out and can be
      // compared with `released`.
      if (!sim.loads) return nullptr;
      ++sim.loaded;
      return &library_token;
    },
    [](tolvex::platform::LibraryHandle library, const char *name) -> tolvex::platform::EntryAddress {
      EXPECT_EQ(library, &library_token);
      if (std::string(name) == "NuskSha256")
        return sim.has_digest_entry ? reinterpret_cast<tolvex::platform::EntryAddress>(&fake_nusk_sha256) : nullptr;
      EXPECT_STREQ(name, "Nusk");
      return sim.has_entry ? reinterpret_cast<tolvex::platform::EntryAddress>(&fake_nusk) : nullptr;
    },
    [](tolvex::platform::LibraryHandle library) {
      EXPECT_EQ(library, &library_token);
      ++sim.released;
    }};

class BridgeTest : public ::testing::Test {
 protected:
  // The '#' filling keeps untouched bytes from passing for a terminating zero. `buffer_` is built
  // before this body runs, so open_output gets its final address.
  BridgeTest() : buffer_(100, '#') {
    sim = Simulation{};
    tolvex::splitter::set_encoder_loader(&fake_loader);
    tolvex::splitter::open_output(output, buffer_.data(), static_cast<int32_t>(buffer_.size()));
  }
  ~BridgeTest() override { tolvex::splitter::set_encoder_loader(nullptr); }

  int32_t exec(const std::string &command, uint32_t owner = 7, const tolvex::Sha256Digest *digest = nullptr) {
    std::vector<char> text(command.begin(), command.end());
    text.push_back('\0');
    return tolvex::splitter::qexec(output, owner, text.data(), nullptr, digest);
  }
  std::string text() const { return std::string(output.text); }

  std::vector<char> buffer_;
};

TEST_F(BridgeTest, ArgumentTextIsTheTextAfterTheProgramWord) {
  const struct {
    const char *command;
    const char *arguments;
  } cases[] = {
      {"nusk -a -b c", "-a -b c"},
      // After the program word the text goes on byte for byte, so that
      // runs of spaces inside names survive.
      {"  nusk    -a    b  ", "-a    b  "},
      {"nusk a\tb", "a\tb"},
      {"nusk", ""},
      {"nusk -O66560 -_100000", "-O66560 -_100000"},
  };
  for (const auto &c : cases) exec(c.command);
  ASSERT_EQ(sim.arguments.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sim.arguments[i], cases[i].arguments);
  // One load and one release for each of the five commands: the library is not kept between calls.
  // A new case in the table changes both numbers.
  EXPECT_EQ(sim.loaded, 5);
  EXPECT_EQ(sim.released, 5);
}

TEST_F(BridgeTest, OwnerAndTheFreePartOfTheBuffer) {
  // Forty characters already in the 100-byte buffer leave the encoder offset 40 and a room of 60.
  tolvex::splitter::out_text(output, std::string(40, 'x').c_str());
  exec("nusk -a", 0xCAFEBABE);
  ASSERT_EQ(sim.offsets.size(), 1u);
  EXPECT_EQ(sim.owners[0], 0xCAFEBABEu);
  EXPECT_EQ(sim.offsets[0], 40);
  EXPECT_EQ(sim.rooms[0], 60);
}

// Results 0 and 5 add the text's length to the output, while -3 and -7 leave the length at 0
// although the encoder's bytes are in the buffer.
TEST_F(BridgeTest, EncoderTextIsCountedOnSuccessOnly) {
  const struct {
    int32_t result;
    const char *text;
    int32_t length_after;
  } cases[] = {
      {0, "abc", 3},
      {0, "", 0},
      {5, "abcd", 4},
      {-3, "abc", 0},
      {-7, "abc", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    // Starts each case at length 0, so that `length_after` is the encoder's share alone.
    tolvex::splitter::open_output(output, buffer_.data(), static_cast<int32_t>(buffer_.size()));
    sim.result = c.result;
    sim.text = c.text;
    EXPECT_EQ(exec("nusk -a"), c.result);
    EXPECT_EQ(output.length, c.length_after);
  }
  // After a result below -2 the next line starts where the encoder's text did.
  tolvex::splitter::report(output, "next", "");
  // The last case, -7, left "abc" uncounted at offset 0, so the report is written over it instead
  // of giving "abcnext".
  EXPECT_EQ(text(), "next\n");
}

TEST_F(BridgeTest, EncoderMayFillTheBufferToItsLastByte) {
  // 99 characters and the terminating zero use up the 100 bytes exactly. The report that follows
  // finds no room and must change neither the length nor the text.
  sim.text = std::string(99, 'e');
  EXPECT_EQ(exec("nusk"), 0);
  EXPECT_EQ(output.length, 99);
  tolvex::splitter::report(output, "more", "");
  EXPECT_EQ(output.length, 99);
  EXPECT_EQ(text(), std::string(99, 'e'));
}

// A result of -1 makes the bridge explain errno in a second line. Both 0 and EACCES have no line
// of their own and share the general one.
TEST_F(BridgeTest, ErrnoChoosesTheSecondLine) {
  const struct {
    int error;
    std::string line;
  } cases[] = {
      {ENOENT, "\x83\x70\x83\x58\x96\xbc\x82\xdc\x82\xbd\x82\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa"
               "\x8c\xa9\x95\x74\x82\xa9\x82\xe7\x82\xc8\x82\xa2"},
      {ENOMEM, "\x83\x81\x83\x82\x83\x8a\x82\xaa\x95\x73\x91\xab\x82\xb5\x82\xbd"},
      {EINVAL, "\x88\xf8\x90\x94\x82\xaa\x96\xb3\x8c\xf8\x82\xc5\x82\xa0\x82\xe9"},
      {E2BIG, "\x88\xf8\x90\x94\x83\x8a\x83\x58\x83\x67\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xe9"},
      {ENOEXEC, "\x8f\x91\x8e\xae\x83\x47\x83\x89\x81\x5b"},
      {0, "Unknown error. Add its errno to qexec() in tolvex"},
      {EACCES, "Unknown error. Add its errno to qexec() in tolvex"},
  };
  std::vector<char> large(400);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    tolvex::splitter::open_output(output, large.data(), static_cast<int32_t>(large.size()));
    sim.result = -1;
    sim.error = c.error;
    sim.text = "overwritten";
    EXPECT_EQ(exec("nusk -a"), -1);
    // The encoder's "overwritten" must be gone: the two lines start where its text started.
    EXPECT_EQ(text(), "nusk:exec err\n" + c.line + "\n");
  }
  // `sim` is not reset inside the loop, so a failing encoder still gives one release per case.
  EXPECT_EQ(sim.released, static_cast<int>(std::size(cases)));
}

// Three different causes give -2, told apart by their lines. The release count runs on through the
// steps: 0 when nothing was loaded, 1 after a failed lookup, 2 after the encoder ran.
TEST_F(BridgeTest, LibraryFailures) {
  const std::string load_failed =
      "NUSK32.DLL \x82\xf0\x83\x8d\x81\x5b\x83\x68\x82\xc5\x82\xab\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x81\x42";
  const std::string no_entry =
      "Nusk \x8a\xd6\x90\x94\x82\xaa NUSK32.DLL \x93\xe0\x82\xc9\x8c\xa9\x82\xc2\x82\xa9\x82\xe7\x82\xc8\x82\xa9"
      "\x82\xc1\x82\xbd\x81\x42";
  const std::string unknown = "NUSK32.DLL \x82\xcc\x8c\xb4\x88\xf6\x95\x73\x96\xbe\x83\x47\x83\x89\x81\x5b\x81\x42";
  std::vector<char> large(400);

  tolvex::splitter::open_output(output, large.data(), 400);
  sim.loads = false;
  EXPECT_EQ(exec("nusk -a"), -2);
  EXPECT_EQ(text(), "nusk:LoadLibrary() API err\n" + load_failed + "\n");
  EXPECT_EQ(sim.released, 0);

  tolvex::splitter::open_output(output, large.data(), 400);
  sim.loads = true;
  sim.has_entry = false;
  EXPECT_EQ(exec("nusk -a"), -2);
  EXPECT_EQ(text(), "nusk:GetProcAddress() API err\n" + no_entry + "\n");
  EXPECT_EQ(sim.released, 1);
  EXPECT_TRUE(sim.arguments.empty());

  tolvex::splitter::open_output(output, large.data(), 400);
  sim.has_entry = true;
  sim.result = -2;
  // Here the encoder itself returns -2. The first line is the same as for a failed load, and the
  // second one tells them apart.
  EXPECT_EQ(exec("nusk -a"), -2);
  EXPECT_EQ(text(), "nusk:LoadLibrary() API err\n" + unknown + "\n");
  EXPECT_EQ(sim.released, 2);
}

// The digest goes only to an encoder that exports the digest entry, in
// front of the command; any other gets the command alone through Nusk,
// and without a digest Nusk is called whatever the library exports.
TEST_F(BridgeTest, TheDigestGoesOnlyToAnEncoderThatTakesIt) {
  tolvex::Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<unsigned char>(i * 17 + 3);
  const std::string field = "-h" + std::string(tolvex::sha256_hex(digest).data()) + " ";
  const struct {
    bool digest_entry;
    bool digest_given;
    const char *entry;
    std::string arguments;
  } cases[] = {
      {true, true, "NuskSha256", field + "-O66560 -x a  b"},
      {false, true, "Nusk", "-O66560 -x a  b"},
      {true, false, "Nusk", "-O66560 -x a  b"},
      {false, false, "Nusk", "-O66560 -x a  b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.digest_given ? " given a digest" : " given none"));
    sim = Simulation{};
    sim.has_digest_entry = c.digest_entry;
    sim.text = "note";
    tolvex::splitter::open_output(output, buffer_.data(), static_cast<int32_t>(buffer_.size()));
    EXPECT_EQ(exec("nusk -O66560 -x a  b", 7, c.digest_given ? &digest : nullptr), 0);
    ASSERT_EQ(sim.arguments.size(), 1u);
    EXPECT_EQ(sim.entries[0], c.entry);
    EXPECT_EQ(sim.arguments[0], c.arguments);
    EXPECT_EQ(text(), "note");
    EXPECT_EQ(sim.released, 1);
  }
  // A library with neither entry is told as before, whatever is given.
  sim = Simulation{};
  sim.has_entry = false;
  std::vector<char> large(400);
  tolvex::splitter::open_output(output, large.data(), 400);
  EXPECT_EQ(exec("nusk -a", 7, &digest), -2);
  EXPECT_EQ(text().substr(0, 30), "nusk:GetProcAddress() API err\n");
  EXPECT_TRUE(sim.arguments.empty());
  // Where the digest field would pass the argument area, the command goes
  // to Nusk alone.
  sim = Simulation{};
  sim.has_digest_entry = true;
  tolvex::splitter::open_output(output, large.data(), 400);
  EXPECT_EQ(exec("nusk " + std::string(8191 - field.size() + 1, 'a'), 7, &digest), 0);
  EXPECT_EQ(exec("nusk " + std::string(8191 - field.size(), 'a'), 7, &digest), 0);
  ASSERT_EQ(sim.entries.size(), 2u);
  EXPECT_EQ(sim.entries[0], "Nusk");
  EXPECT_EQ(sim.entries[1], "NuskSha256");
  EXPECT_EQ(sim.arguments[1].size(), 8191u);
}

// Checks both limits from either side. The program word and 1023 others make 1024 words, which is
// refused; 1023 in total pass. These texts are about 2045 characters long, far below the argument
// limit, so the word count alone decides.
TEST_F(BridgeTest, CommandsBeyondTheWordListOrArgumentAreaNeverReachTheEncoder) {
  std::vector<char> large(400);
  std::string many = "nusk";
  for (int i = 0; i < 1023; ++i) many += " w";
  tolvex::splitter::open_output(output, large.data(), 400);
  EXPECT_EQ(exec(many), -1);
  EXPECT_EQ(text().substr(0, 14), "nusk:exec err\n");

  std::string most = "nusk";
  for (int i = 0; i < 1022; ++i) most += " w";
  EXPECT_EQ(exec(most), 0);

  tolvex::splitter::open_output(output, large.data(), 400);
  // 8192 characters are refused and 8191 pass, which with their terminating zero make 8192 bytes.
  EXPECT_EQ(exec("nusk " + std::string(8192, 'a')), -1);
  EXPECT_EQ(exec("nusk " + std::string(8191, 'a')), 0);
  // Two of the four commands reached the encoder: the one with 1022 arguments, then the one with
  // 8191 characters at index 1.
  ASSERT_EQ(sim.arguments.size(), 2u);
  EXPECT_EQ(sim.arguments[1].size(), 8191u);
}

}  // namespace
