// The file's SHA-256 in every volume: a volume forged so that every CRC
// still holds (eight bytes XORed into its slice, crafted_volumes.h) never
// gives a file reported as restored, whichever way the bytes go; a volume
// whose digest line is not its set's is set aside and rebuilt; a set
// without digest lines is verified by its CRCs, and --list says which.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crafted_volumes.h"
#include "joiner/survey.h"
#include "nusk_helpers.h"
#include "recovery_volumes.h"

namespace {

using test_support::read_file;
using test_support::TempDir;

const nusk_test::SplitSettings settings{'n', false, 100, 10};
constexpr std::uint32_t volume_count = 5;

// The genuine file, its slices and digest; the forged bytes of volume 2 and
// of recovery volume 1, whose CRCs are those of the genuine ones.
struct Forgery {
  std::string data = test_support::random_bytes(5 * 5280 - 100, 61);
  std::vector<std::string> slices = nusk_test::data_slices(data, settings);
  std::string recovery = nusk_test::recovery_bytes_of(data, slices, 1).at(0);
  tolvex::Sha256Digest digest = nusk_test::sha256_of(data);
  std::string forged_slice = xored(slices.at(1), 100);
  std::string forged_recovery = xored(recovery, 16 + 4 * volume_count + 100);
  static std::string xored(std::string bytes, std::size_t at) {
    const auto difference = crafted::crc_neutral_difference();
    for (std::size_t i = 0; i < difference.size(); ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ difference[i]);
    return bytes;
  }
};

// Has the encoder write data volume k holding `slice` (NuskSha256 with
// `digest`, Nusk without), claiming the genuine file's facts.
void write_data_volume(const TempDir &dir, const Forgery &f, std::uint32_t k, const std::string &slice,
                       const tolvex::Sha256Digest *digest) {
  const std::string temp = dir / "slice.tmp";
  test_support::write_file(temp, slice);
  const auto call = nusk_test::call_nusk(nusk_test::encoder_arguments(k, volume_count, f.data, settings, "f.bin",
                                                                      dir / ("f.bin" + nusk_test::extension(k)), temp),
                                         digest);
  ASSERT_EQ(call.result, 0) << call.note;
  std::filesystem::remove(temp);
}

// Recovery volume k of `count` holding `bytes`.
void write_recovery_volume(const TempDir &dir, const Forgery &f, const std::string &bytes,
                           const tolvex::Sha256Digest *digest, std::uint32_t k = 1, std::uint32_t count = 1) {
  const std::string temp = dir / "slice.tmp";
  const std::string volume =
      dir / ("f.bin" + std::string(tolvex::volume_extension(tolvex::VolumeKind::recovery, k).data()));
  test_support::write_file(temp, bytes);
  tolvex::EncoderFields fields;
  fields.recovery_data_volumes = volume_count;
  fields.packed = tolvex::pack_volume_numbers(k, count);
  fields.length = static_cast<std::uint32_t>(f.data.size());
  fields.crc16 = nusk_test::crc16_of(f.data);
  fields.crc32 = nusk_test::crc32_of(f.data);
  fields.check_interval = settings.check_interval;
  fields.source = "f.bin";
  fields.mode = settings.mode;
  fields.volume = volume;
  fields.temp = temp;
  std::string arguments(512 + volume.size() + temp.size(), '\0');
  arguments.resize(tolvex::write_encoder_fields(fields, arguments.data(), arguments.size()));
  const auto call = nusk_test::call_nusk(arguments, digest);
  ASSERT_EQ(call.result, 0) << call.note;
  std::filesystem::remove(temp);
}

struct Joined {
  int status = -1;
  std::string out, err;
};

Joined join(const TempDir &dir, const std::string &arguments) {
  Joined j;
  j.status = nusk_test::run("cd '" + dir.path() + "' && " + nusk_test::bin("tolvex-join") + " " + arguments +
                            " >out.txt 2>err.txt");
  j.out = read_file(dir / "out.txt");
  j.err = read_file(dir / "err.txt");
  return j;
}

constexpr char mismatch[] =
    "the restored file's SHA-256 is not the one its volumes carry: a volume was changed on its way";

// The forgeries a forger who holds one volume can make, every way the
// joiner can hand on the bytes: none is restored, and nothing is written.
TEST(JoinDigest, AVolumeForgedWithItsCrcsKeptIsNeverRestored) {
  const Forgery f;
  ASSERT_EQ(f.forged_slice.size(), f.slices[1].size());
  ASSERT_NE(f.forged_slice, f.slices[1]);
  ASSERT_EQ(nusk_test::crc32_of(f.forged_slice), nusk_test::crc32_of(f.slices[1]));
  ASSERT_EQ(nusk_test::crc16_of(f.forged_slice), nusk_test::crc16_of(f.slices[1]));
  const struct {
    const char *what;
    bool forge_recovery;  // else volume 2
    bool copy_digest;     // the forged volume keeps the set's digest line, else it has none
    const char *arguments;
  } cases[] = {
      {"volume 2 forged, into a file", false, true, "-o out.bin f.bin.I01"},
      {"volume 2 forged, its digest line dropped", false, false, "-o out.bin f.bin.I01"},
      {"volume 2 forged, to standard output", false, true, "-o - f.bin.I01"},
      {"volume 2 forged, --check", false, true, "--check f.bin.I01"},
      {"recovery volume forged, volume 3 rebuilt in the file", true, true, "-o out.bin f.bin.I01 f.bin.R01"},
      {"recovery volume forged, volume 3 rebuilt to standard output", true, true, "-o - f.bin.I01 f.bin.R01"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (std::uint32_t k = 1; k <= volume_count; ++k) {
      const bool forged = !c.forge_recovery && k == 2;
      write_data_volume(dir, f, k, forged ? f.forged_slice : f.slices[k - 1],
                        forged && !c.copy_digest ? nullptr : &f.digest);
    }
    write_recovery_volume(dir, f, c.forge_recovery ? f.forged_recovery : f.recovery, &f.digest);
    if (c.forge_recovery) std::filesystem::remove(dir / "f.bin.I03");
    else std::filesystem::remove(dir / "f.bin.R01");
    const Joined j = join(dir, c.arguments);
    EXPECT_EQ(j.status, 1) << j.err;
    EXPECT_NE(j.err.find(mismatch), std::string::npos) << j.err;
    EXPECT_EQ(j.err.find("restored:"), std::string::npos) << j.err;
    EXPECT_EQ(j.out.find("restored:"), std::string::npos) << j.out;
    EXPECT_FALSE(test_support::exists(dir / "out.bin"));
  }
}

// A forged volume that carries the digest of the forged file disagrees
// with its set: it is set aside, with a note, and rebuilt from the
// recovery volume; the file is the genuine one.  --sha256 prints it.
TEST(JoinDigest, AVolumeWhoseDigestIsNotItsSetsIsSetAsideAndRebuilt) {
  const Forgery f;
  std::string forged_file = f.data;
  forged_file.replace(f.slices[0].size(), f.forged_slice.size(), f.forged_slice);
  const tolvex::Sha256Digest forged_digest = nusk_test::sha256_of(forged_file);
  TempDir dir;
  for (std::uint32_t k = 1; k <= volume_count; ++k)
    write_data_volume(dir, f, k, k == 2 ? f.forged_slice : f.slices[k - 1], k == 2 ? &forged_digest : &f.digest);
  write_recovery_volume(dir, f, f.recovery, &f.digest);
  const Joined j = join(dir, "--sha256 -o out.bin f.bin.I01");
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "out.bin"), f.data));
  EXPECT_NE(j.err.find("f.bin.I02: volume 2 of 5 of f.bin carries another SHA-256 than the other volumes of its set; "
                       "set aside"),
            std::string::npos)
      << j.err;
  EXPECT_NE(j.out.find(std::string(tolvex::sha256_hex(f.digest).data()) + "  out.bin\n"), std::string::npos) << j.out;
  // Named first, the forged volume is found first: most volumes decide.
  const Joined forged_first = join(dir, "-o first.bin f.bin.I02");
  EXPECT_EQ(forged_first.status, 0) << forged_first.err;
  EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "first.bin"), f.data));
  // A recovery volume so forged is set aside as well, and the genuine one
  // after it rebuilds the lost volume.
  TempDir two;
  const std::vector<std::string> recovery = nusk_test::recovery_bytes_of(f.data, f.slices, 2);
  std::string forged_recovery_file = f.data;
  // The file that forged recovery volume gives when volume 3 is lost.
  forged_recovery_file.replace(2 * f.slices[0].size(), f.slices[2].size(), Forgery::xored(f.slices[2], 100));
  const tolvex::Sha256Digest wrong = nusk_test::sha256_of(forged_recovery_file);
  for (std::uint32_t k = 1; k <= volume_count; ++k)
    if (k != 3) write_data_volume(two, f, k, f.slices[k - 1], &f.digest);
  write_recovery_volume(two, f, Forgery::xored(recovery[0], 16 + 4 * volume_count + 100), &wrong, 1, 2);
  write_recovery_volume(two, f, recovery[1], &f.digest, 2, 2);
  const Joined rebuilt = join(two, "-o out.bin f.bin.I01");
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_TRUE(nusk_test::same_bytes(read_file(two / "out.bin"), f.data));
  EXPECT_NE(rebuilt.err.find("f.bin.R01: recovery volume 1 of 2 carries another SHA-256 than the other volumes of its "
                             "set; set aside"),
            std::string::npos)
      << rebuilt.err;

  // Without the recovery volume there is nothing to rebuild it from.
  std::filesystem::remove(dir / "out.bin");
  std::filesystem::remove(dir / "f.bin.R01");
  const Joined alone = join(dir, "-o out.bin f.bin.I01");
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("volume 2 of 5 is missing"), std::string::npos) << alone.err;
  EXPECT_FALSE(test_support::exists(dir / "out.bin"));
}

// Volumes without digest lines (an encoder that takes no digest) are
// verified by their CRCs as always; --list says how the set is verified,
// and --sha256 gives the digest the volumes carry, or says there is none.
TEST(JoinDigest, ListSaysHowTheSetIsVerified) {
  const Forgery f;
  const std::string hex = tolvex::sha256_hex(f.digest).data();
  for (const bool with_digest : {true, false}) {
    SCOPED_TRACE(with_digest ? "with digest lines" : "without");
    TempDir dir;
    for (std::uint32_t k = 1; k <= volume_count; ++k)
      write_data_volume(dir, f, k, f.slices[k - 1], with_digest ? &f.digest : nullptr);
    const Joined listed = join(dir, "--list --sha256 f.bin.I01");
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = nusk_test::split_lines(listed.out);
    ASSERT_GE(lines.size(), 2u) << listed.out;
    EXPECT_EQ(lines[1], with_digest ? "verified by SHA-256 " + hex + ", which its volumes carry"
                                    : "verified by CRCs only: its volumes carry no SHA-256");
    EXPECT_EQ(lines.back(), with_digest ? hex + "  f.bin" : lines.back());
    EXPECT_EQ(listed.err, with_digest ? "" : "tolvex-join: --sha256: the set's volumes carry no SHA-256\n");
    const Joined restored = join(dir, "-q --sha256 -o out.bin f.bin.I01");
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(nusk_test::same_bytes(read_file(dir / "out.bin"), f.data));
    EXPECT_EQ(restored.out, hex + "  out.bin\n");
  }
}

// The page's restore from volumes checked ahead hashes the bytes kept of
// them: a forged volume's are refused, the genuine ones restore, and
// without the kept bytes a set with a digest is left to restore.
TEST(JoinDigest, ARestoreFromCheckedVolumesHashesTheirKeptBytes) {
  const Forgery f;
  for (const bool forged : {false, true}) {
    SCOPED_TRACE(forged ? "volume 2 forged" : "genuine");
    TempDir dir;
    for (std::uint32_t k = 1; k <= volume_count; ++k)
      write_data_volume(dir, f, k, forged && k == 2 ? f.forged_slice : f.slices[k - 1], &f.digest);
    tolvex::joiner::Gathering g;
    for (std::uint32_t k = 1; k <= volume_count; ++k) {
      const std::string name = "f.bin" + nusk_test::extension(k);
      tolvex::joiner::gather_text(g, name, read_file(dir / name));
    }
    std::vector<tolvex::joiner::CheckedVolume> checked(g.volumes.size());
    std::vector<std::string> kept(g.volumes.size());
    for (std::size_t i = 0; i < g.volumes.size(); ++i)
      ASSERT_EQ(tolvex::joiner::check_volume_ahead(g, i, checked[i],
                                                   [&](const unsigned char *data, std::size_t count) {
                                                     kept[i].append(reinterpret_cast<const char *>(data), count);
                                                     return 0;
                                                   }),
                0);
    const tolvex::joiner::KeptBytes kept_bytes = [&](std::size_t i, nusk::Bytes &bytes) {
      bytes.assign(kept[i].begin(), kept[i].end());
      return true;
    };
    tolvex::joiner::Restored out;
    std::vector<std::size_t> order;
    EXPECT_EQ(nusk_test::restore_from_checks(g, checked, out, order, kept_bytes), !forged);
    if (!forged) {
      EXPECT_TRUE(out.sha256_taken);
      EXPECT_EQ(out.sha256, f.digest);
    }
    tolvex::joiner::Restored without;
    EXPECT_FALSE(nusk_test::restore_from_checks(g, checked, without, order));
  }
}

}  // namespace

namespace {

// A digest line broken at a blank by a mail program is read joined again;
// --sha256 with -o - prints on standard error, the bytes alone going out.
TEST(JoinDigest, AWrappedDigestLineStillCountsAndSha256KeepsOutOfTheStream) {
  const Forgery f;
  TempDir dir;
  for (std::uint32_t k = 1; k <= volume_count; ++k) write_data_volume(dir, f, k, f.slices[k - 1], &f.digest);
  tolvex::joiner::Gathering g;
  for (std::uint32_t k = 1; k <= volume_count; ++k) {
    const std::string name = "f.bin" + nusk_test::extension(k);
    std::string text = read_file(dir / name);
    const std::size_t line = text.find("\nsha256 ") + 1;
    text[text.find(' ', line + 7)] = '\n';  // between the digest and its check
    tolvex::joiner::gather_text(g, name, text);
  }
  tolvex::joiner::Survey survey;
  ASSERT_TRUE(tolvex::joiner::survey_volumes(g, survey));
  EXPECT_TRUE(survey.file.has_digest);
  EXPECT_EQ(survey.file.digest, f.digest);
  EXPECT_TRUE(survey.restorable);

  const Joined streamed = join(dir, "-q --sha256 -o - f.bin.I01");
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_TRUE(nusk_test::same_bytes(streamed.out, f.data));
  EXPECT_EQ(streamed.err, std::string(tolvex::sha256_hex(f.digest).data()) + "  -\n");
}

}  // namespace
