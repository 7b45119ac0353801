// SHA-256 by every way this processor has: the examples of FIPS 180-4,
// lengths around the padding's edges and a long odd one, fed whole and in
// odd pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.h"

namespace {

using tolvex::Sha256Path;

std::string hex_of(Sha256Path path, const std::string &bytes, std::size_t piece) {
  tolvex::Sha256 hash;
  tolvex::sha256_start_with(path, hash);
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    tolvex::sha256_update(hash, data + at, std::min(piece, bytes.size() - at));
  return tolvex::sha256_hex(tolvex::sha256_finish(hash)).data();
}

// Bytes (i² + 7i) mod 251: no period of a power of two.
std::string counted_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * i + 7 * i) % 251);
  return bytes;
}

std::vector<Sha256Path> paths_here() {
  std::vector<Sha256Path> paths{Sha256Path::portable};
  if (tolvex::sha256_path_available(Sha256Path::sha_ni)) paths.push_back(Sha256Path::sha_ni);
  return paths;
}

TEST(Sha256, KnownDigestsByEveryPathWholeAndInPieces) {
  const struct {
    std::string bytes;
    const char *digest;
  } cases[] = {
      // FIPS 180-4's examples (one block, two blocks, a million 'a').
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // Where the padding takes one block or two.
      {counted_bytes(55), "4b663894c980186aa740d5da70463a756b5fa62c0bc8acfd1e9080c37fdc0373"},
      {counted_bytes(56), "733a5a43bd57834a1afb4c26da6beddaaa308b41dfdfcce729addbcc2a9874ce"},
      {counted_bytes(63), "504aca729bd1b4a56b7721bb6b151ca753dd38b2a3503e3e925bd3afd27da297"},
      {counted_bytes(64), "7c197ff83a25657dd0b28850ac8d03f3862acb6944a1c4f2ddfd795e69c581f9"},
      {counted_bytes(65), "77a271d331a393f88ea0bb92cf8b3cd99bc5caf7315fa10926061fd7baeb697f"},
      {counted_bytes(119), "6258dd1f062c807fd450ab3c952bb9c39fe78c7292cd7cdb1f074af6cee92320"},
      {counted_bytes(120), "bcb31c42d2311b60f250d2064167960e8f9dace974328720ddc87c405fa55680"},
      {counted_bytes(1000003), "76aa62e4ab3d2ef9b46f582b441fe2c295175aa8ac45439f282f88f0e68e6f0f"},
  };
  for (const Sha256Path path : paths_here()) {
    for (const auto &c : cases) {
      for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{63}, std::size_t{32771}}) {
        if (piece == 1 && c.bytes.size() > 100000) continue;  // a million calls add nothing
        EXPECT_EQ(hex_of(path, c.bytes, piece), c.digest)
            << "path " << static_cast<int>(path) << ", " << c.bytes.size() << " bytes in pieces of " << piece;
      }
    }
  }
}

// This processor has the SHA instructions: the fast path is there, and it
// is the one chosen.
TEST(Sha256, TheFastPathIsChosenWhereTheProcessorHasIt) {
  if (!tolvex::sha256_path_available(Sha256Path::sha_ni)) GTEST_SKIP() << "no SHA instructions here";
  EXPECT_EQ(tolvex::sha256_kernels().path, Sha256Path::sha_ni);
  EXPECT_EQ(tolvex::sha256_kernels_for(Sha256Path::sha_ni).path, Sha256Path::sha_ni);
}

TEST(Sha256, HexTextReadsBackAndNothingElseReads) {
  tolvex::Sha256 hash;
  tolvex::sha256_start(hash);
  const tolvex::Sha256Digest digest = tolvex::sha256_finish(hash);
  const std::string hex = tolvex::sha256_hex(digest).data();
  tolvex::Sha256Digest read{};
  ASSERT_TRUE(tolvex::parse_sha256_hex(hex, read));
  EXPECT_EQ(read, digest);
  std::string upper = hex;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(tolvex::parse_sha256_hex(upper, read));
  EXPECT_EQ(read, digest);
  for (const std::string &bad : {hex.substr(1), hex + "0", hex.substr(0, 63) + "g", hex.substr(0, 63) + " "}) {
    tolvex::Sha256Digest untouched = digest;
    EXPECT_FALSE(tolvex::parse_sha256_hex(bad, untouched)) << bad;
    EXPECT_EQ(untouched, digest);
  }
}

}  // namespace
