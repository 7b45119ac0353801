// The volume format's building blocks: base-85 text, the body layout and
// its line budget.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nusk/format.h"
#include "nusk/kernels.h"
#include "nusk/parity.h"
#include "nusk_helpers.h"

namespace {

using nusk::Bytes;

// A name marked as UTF-8 has its length written with a leading zero; the
// check is that of the plain header, so a reader that knows no mark takes
// the same facts and name from it.  A name without the mark reads as before.
TEST(NuskFormat, HeaderMarksAUtf8NameWithoutChangingItsCheck) {
  nusk::VolumeFacts facts;
  facts.volume_no = 1;
  facts.volume_count = 2;
  facts.check_interval = 200;
  facts.file_length = 100;
  facts.file_crc32 = 0xDEADBEEF;
  facts.volume_length = 50;
  facts.name = "r\xC3\xA9sum\xC3\xA9.txt";
  const std::string plain = nusk::header_line(tolvex::VolumeKind::data, facts);
  facts.name_utf8 = true;
  const std::string marked = nusk::header_line(tolvex::VolumeKind::data, facts);
  EXPECT_EQ(plain.substr(0, plain.size() - 8), "nusk1 1/2 n 200 100 0000 DEADBEEF 50 12 ");
  EXPECT_EQ(marked, "nusk1 1/2 n 200 100 0000 DEADBEEF 50 012 " + plain.substr(plain.size() - 8));
  for (const auto &[line, utf8] : {std::pair{plain, false}, std::pair{marked, true}}) {
    nusk::VolumeFacts read;
    std::size_t name_chars = 0;
    std::uint32_t check = 0;
    ASSERT_TRUE(nusk::parse_header_fields(tolvex::VolumeKind::data, line, read, name_chars, check)) << line;
    EXPECT_EQ(read.name_utf8, utf8) << line;
    EXPECT_EQ(name_chars, nusk::base85_length(12));
    read.name = facts.name;
    EXPECT_EQ(nusk::header_check(tolvex::VolumeKind::data, read), check) << line;
  }
  // An empty name has nothing to mark.
  facts.name.clear();
  const std::string unmarked = "nusk1 1/2 n 200 100 0000 DEADBEEF 50 0 ";
  EXPECT_EQ(nusk::header_line(tolvex::VolumeKind::data, facts).substr(0, unmarked.size()), unmarked);
}

TEST(NuskFormat, Base85RoundTripsEveryLengthWithinItsAlphabet) {
  const std::string allowed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%()*+,-./:;?@[]^_{|}";
  for (std::size_t length = 0; length <= 21; ++length) {
    for (const std::string &data : {test_support::random_bytes(length, static_cast<unsigned>(length)),
                                    std::string(length, '\xFF'), std::string(length, '\0')}) {
      std::string text;
      nusk::append_base85(text, reinterpret_cast<const unsigned char *>(data.data()), data.size());
      EXPECT_EQ(text.size(), nusk::base85_length(length));
      EXPECT_EQ(text.find_first_not_of(allowed), std::string::npos) << text;
      Bytes back;
      ASSERT_TRUE(nusk::decode_base85(text, back));
      EXPECT_EQ(nusk_test::as_string(back), data);
    }
  }
}

TEST(NuskFormat, Base85RefusesWhatTheEncoderNeverWrites) {
  Bytes out;
  for (const char *text : {"0000 0", "0000\"", "000~0", "00<00", "12345" "6", "}}}}}"})
    EXPECT_FALSE(nusk::decode_base85(text, out)) << text;
}

// Every body line maps to one place and back, and the places cover each
// data line, check group and repair line exactly once.
TEST(NuskFormat, LayoutPlacesEveryBodyLineOnce) {
  struct Case {
    char mode;
    bool no_repair;
    std::uint32_t check_interval, length;
  };
  for (const Case c : {Case{'n', false, 200, 31416}, Case{'7', false, 3, 1000}, Case{'s', true, 1, 141},
                       Case{'8', false, 7, 66 * 67 + 1}, Case{'n', false, 5, 1}, Case{'7', false, 10, 0}}) {
    nusk::VolumeFacts facts;
    facts.mode = c.mode;
    facts.no_repair = c.no_repair;
    facts.check_interval = c.check_interval;
    facts.volume_length = c.length;
    nusk::Layout l;
    ASSERT_TRUE(nusk::make_layout(facts, l));
    std::uint64_t data = 0, checks = 0, repairs = 0, bytes = 0;
    for (std::uint64_t line = 0; line < l.body_lines; ++line) {
      const nusk::LinePlace place = nusk::place_of(l, line);
      switch (place.kind) {
        case nusk::LineKind::data:
          EXPECT_EQ(place.index, data++);
          EXPECT_EQ(nusk::body_line_of_data(l, place.index), line);
          bytes += nusk::payload_length(l, line);
          break;
        case nusk::LineKind::check:
          EXPECT_EQ(place.index, checks++);
          EXPECT_EQ(nusk::body_line_of_check(l, place.index), line);
          EXPECT_EQ(nusk::payload_length(l, line), 4u);
          break;
        default:
          EXPECT_EQ(place.index, repairs++ / 2);
          EXPECT_EQ(nusk::body_line_of_repair(l, place.index, place.kind), line);
      }
    }
    EXPECT_EQ(bytes, c.length);
    EXPECT_EQ(data, (c.length + nusk::unit_width(c.mode) - 1) / nusk::unit_width(c.mode));
    EXPECT_EQ(checks, data / c.check_interval);
    EXPECT_EQ(repairs, c.no_repair ? 0 : 2 * ((data + nusk::unit_width(c.mode) - 1) / nusk::unit_width(c.mode)));
  }
}

// A full volume, with the longest source name, never has more lines than
// -m allows, for every m and t the plan accepts.
TEST(NuskFormat, FullVolumesStayWithinTheLineBudget) {
  std::uint64_t checked = 0;
  for (char mode : {'7', 'n', 's'}) {
    for (std::uint32_t check_interval : {2u, 3u, 7u, 10u, 60u, 66u, 200u, 1000u, 100000u}) {
      for (std::uint32_t m = 20; m <= 3000; ++m) {
        const nusk_test::SplitSettings s{mode, false, m, check_interval};
        const std::int64_t capacity = nusk_test::plan_capacity(s);
        if (capacity <= 0) continue;  // the splitter refuses such size options
        nusk::VolumeFacts facts;
        facts.mode = mode;
        facts.check_interval = check_interval;
        facts.volume_length = static_cast<std::uint32_t>(capacity);
        nusk::Layout l;
        ASSERT_TRUE(nusk::make_layout(facts, l));
        ASSERT_LE(nusk::volume_lines(l, nusk::max_name_bytes), m) << mode << " m=" << m << " t=" << check_interval;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 70000u);
}

}  // namespace

namespace {

const std::string alphabet85 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%()*+,-./:;?@[]^_{|}";

// Base-85 digit by digit: each group of 4 bytes, zero padded, as 5 digits
// by repeated division, and n + 1 digits of a final group of n bytes.
std::string reference_base85(const std::string &data) {
  std::string text;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::size_t take = std::min<std::size_t>(4, data.size() - i);
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = value * 256 + (k < take ? static_cast<unsigned char>(data[i + k]) : 0u);
    std::string group(5, '?');
    for (int k = 4; k >= 0; --k, value /= 85) group[static_cast<std::size_t>(k)] = alphabet85[value % 85];
    text += group.substr(0, take + 1);
  }
  return text;
}

// The reader's rule digit by digit: false for any bad character, a final
// group of one character or a value above 32 bits; else the bytes.
bool reference_decode(const std::string &text, std::string &out) {
  out.clear();
  if (text.size() % 5 == 1) return false;
  for (std::size_t i = 0; i < text.size(); i += 5) {
    const std::size_t chars = std::min<std::size_t>(5, text.size() - i);
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      std::size_t digit = 84;
      if (k < chars) {
        digit = alphabet85.find(text[i + k]);
        if (digit == std::string::npos) return false;
      }
      value = value * 85 + digit;
    }
    if (value > 0xFFFFFFFFu) return false;
    for (std::size_t k = 0; k + 1 < chars; ++k) out += static_cast<char>(value >> (24 - 8 * k));
  }
  return true;
}

TEST(NuskFormat, Base85MatchesTheDigitByDigitRuleForEveryLengthTo300) {
  for (std::size_t length = 0; length <= 300; ++length) {
    for (const std::string &data : {test_support::random_bytes(length, static_cast<unsigned>(length + 100)),
                                    std::string(length, '\xFF'), std::string(length, '\0')}) {
      const std::string expected = reference_base85(data);
      std::string text = "head";  // appended after what is there
      nusk::append_base85(text, reinterpret_cast<const unsigned char *>(data.data()), data.size());
      ASSERT_EQ(text, "head" + expected) << length;
      std::string raw(expected.size() + 1, '#');
      char *end = nusk::write_base85(raw.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size());
      EXPECT_EQ(static_cast<std::size_t>(end - raw.data()), expected.size());
      EXPECT_EQ(raw, expected + "#");  // nothing written past the end
      Bytes back;
      ASSERT_TRUE(nusk::decode_base85(expected, back));
      EXPECT_EQ(nusk_test::as_string(back), data);
    }
  }
}

// Every text of every length to 12 built from a few characters per place,
// valid or not, decodes as the reference rule says, down to the bytes kept
// before a failure.
TEST(NuskFormat, Base85DecodeMatchesTheReferenceOnValidAndBrokenTexts) {
  const std::string places = "0}|$~ ";  // lowest and highest digits, a middle one, two outside the alphabet
  std::uint32_t seed = 1;
  std::uint64_t compared = 0;
  for (std::size_t length = 0; length <= 12; ++length) {
    for (int round = 0; round < 400; ++round) {
      std::string text(length, '0');
      for (char &c : text) {
        seed = seed * 1103515245u + 12345u;
        c = (seed >> 16) % 4 == 0 ? places[(seed >> 20) % places.size()] : alphabet85[(seed >> 8) % 85];
      }
      std::string expected;
      const bool valid = reference_decode(text, expected);
      Bytes got;
      ASSERT_EQ(nusk::decode_base85(text, got), valid) << text;
      EXPECT_EQ(nusk_test::as_string(got), expected) << text;  // also the bytes kept before a failure
      ++compared;
    }
  }
  // Groups around the 32-bit limit: "{NsC0" is 2^32 - 1, "{NsC1" one more.
  Bytes out;
  EXPECT_EQ(reference_base85(std::string(4, '\xFF')), "{NsC0");
  EXPECT_TRUE(nusk::decode_base85("{NsC0", out));
  EXPECT_EQ(nusk_test::as_string(out), std::string(4, '\xFF'));
  EXPECT_FALSE(nusk::decode_base85("{NsC1", out));
  EXPECT_FALSE(nusk::decode_base85("0000012345{NsC1", out));
  EXPECT_EQ(out.size(), 8u);  // the groups before the bad one, as a digit-by-digit reader leaves them
  EXPECT_GT(compared, 5000u);
}

TEST(NuskFormat, GaloisRowsMatchShiftAndAddForEveryFactor) {
  for (unsigned factor = 0; factor < 256; ++factor) {
    nusk::GfRow row;
    nusk::gf_make_row(static_cast<std::uint8_t>(factor), row);
    for (unsigned x = 0; x < 256; ++x)
      ASSERT_EQ(row.product[x],
                nusk_test::gf_reference_multiply(static_cast<std::uint8_t>(factor), static_cast<std::uint8_t>(x)))
          << factor << " * " << x;
  }
  // The generator's powers as the repair lines use them.
  std::uint8_t power = 1;
  for (unsigned e = 0; e < 600; ++e) {
    ASSERT_EQ(nusk::gf_power(e), power) << e;
    power = nusk_test::gf_reference_multiply(power, 2);
  }
}

TEST(NuskFormat, MultiplyAccumulateMatchesTheProductsByteForByte) {
  for (std::size_t count : {0u, 1u, 3u, 7u, 8u, 9u, 66u, 255u, 256u, 257u, 1000u, 4099u}) {
    const std::string data = test_support::random_bytes(count, static_cast<unsigned>(count + 7));
    const auto *in = reinterpret_cast<const unsigned char *>(data.data());
    for (unsigned factor = 0; factor < 256; ++factor) {
      const std::string start = test_support::random_bytes(count, factor + 1);
      Bytes multiple(start.begin(), start.end());
      Bytes by_row = multiple, by_xor = multiple;
      nusk::gf_add_multiple(multiple.data(), in, count, static_cast<std::uint8_t>(factor));
      nusk::GfRow row;
      nusk::gf_make_row(static_cast<std::uint8_t>(factor), row);
      nusk::gf_add_row(by_row.data(), in, count, row);
      for (std::size_t i = 0; i < count; ++i) {
        const auto product = nusk_test::gf_reference_multiply(static_cast<std::uint8_t>(factor), in[i]);
        const auto expected = static_cast<unsigned char>(static_cast<unsigned char>(start[i]) ^ product);
        ASSERT_EQ(multiple[i], expected) << count << " " << factor << " " << i;
        ASSERT_EQ(by_row[i], expected) << count << " " << factor << " " << i;
      }
      if (factor == 1) {
        nusk::xor_bytes(by_xor.data(), in, count);
        EXPECT_EQ(by_xor, multiple) << count;
      }
    }
  }
}

// Every way the format's hot loops may take, named for messages, from the
// record of kernels of each path; a way this processor or build lacks is
// left out.
struct Base85Way {
  const char *name;
  char *(*groups)(char *, const unsigned char *, std::size_t);
  std::size_t step;  // groups it takes at a time
};
struct GfWay {
  const char *name;
  void (*add_row)(unsigned char *, const unsigned char *, std::size_t, const nusk::GfRow &);
  void (*add_to_repair)(unsigned char *, unsigned char *, const unsigned char *, std::size_t, const nusk::GfRow &);
  nusk::CombineKernel combine_tile;
};

constexpr std::pair<nusk::FormatPath, const char *> format_paths[] = {
    {nusk::FormatPath::portable, "portable"},
    {nusk::FormatPath::avx2, "avx2"},
    {nusk::FormatPath::vbmi512, "vbmi512"},
    {nusk::FormatPath::gfni512, "gfni512"},
    {nusk::FormatPath::wasm128, "wasm128"}};

std::vector<Base85Way> base85_ways() {
  std::vector<Base85Way> ways;
  for (const auto &[path, name] : format_paths) {
    if (!nusk::format_path_available(path)) continue;
    const nusk::FormatKernels &kernels = nusk::format_kernels_for(path);
    EXPECT_EQ(kernels.path, path) << name;
    ways.push_back({name, kernels.base85_groups, kernels.base85_step});
  }
  return ways;
}

std::vector<GfWay> gf_ways() {
  std::vector<GfWay> ways;
  for (const auto &[path, name] : format_paths) {
    if (!nusk::format_path_available(path)) continue;
    const nusk::FormatKernels &kernels = nusk::format_kernels_for(path);
    ways.push_back({name, kernels.gf_add_row, kernels.add_to_repair, kernels.combine_tile});
  }
  return ways;
}

// The kernels in use are those of the best path this processor has; the
// VBMI path is there only where the AVX2 one is.
TEST(NuskFormat, KernelsInUseAreThoseOfTheBestPathAvailable) {
  EXPECT_TRUE(nusk::format_path_available(nusk::FormatPath::portable));
  const nusk::FormatPath best = nusk::format_path_available(nusk::FormatPath::gfni512)   ? nusk::FormatPath::gfni512
                                : nusk::format_path_available(nusk::FormatPath::vbmi512) ? nusk::FormatPath::vbmi512
                                : nusk::format_path_available(nusk::FormatPath::avx2)    ? nusk::FormatPath::avx2
                                : nusk::format_path_available(nusk::FormatPath::wasm128) ? nusk::FormatPath::wasm128
                                                                                         : nusk::FormatPath::portable;
  EXPECT_EQ(nusk::format_kernels().path, best);
  EXPECT_EQ(&nusk::format_kernels(), &nusk::format_kernels_for(best));
  if (nusk::format_path_available(nusk::FormatPath::vbmi512)) {
    EXPECT_TRUE(nusk::format_path_available(nusk::FormatPath::avx2));
  }
#if defined(TOLVEX_X86)
  EXPECT_EQ(nusk::format_path_available(nusk::FormatPath::avx2), tolvex::cpu_features().avx2);
  EXPECT_EQ(nusk::format_path_available(nusk::FormatPath::vbmi512), tolvex::cpu_features().vbmi512);
  EXPECT_EQ(nusk::format_path_available(nusk::FormatPath::gfni512),
            tolvex::cpu_features().vbmi512 && tolvex::cpu_features().gfni512);
#endif
  // Only the browser's build has WebAssembly's vectors.
  EXPECT_FALSE(nusk::format_path_available(nusk::FormatPath::wasm128));
}

// Each way gives the digit-by-digit text at every alignment, and for the
// values where a quotient by 85^2 or 85 changes: the last exact division
// step is where a multiplication by a reciprocal would go wrong.
TEST(NuskFormat, EveryBase85WayMatchesTheDigitByDigitRule) {
  std::vector<std::uint32_t> edges = {0u, 1u, 84u, 85u, 7224u, 7225u, 0xFFFFFFFFu, 0xFFFFFFFEu, 614124u, 614125u};
  std::uint32_t seed = 7;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint64_t q = (std::uint64_t{seed} << 3 ^ seed >> 7) % (0xFFFFFFFFull / 7225);
    for (std::uint64_t v : {q * 7225, q * 7225 + 7224, q * 7225 + 84, q * 7225 + 85 * 84})
      if (v <= 0xFFFFFFFFu) edges.push_back(static_cast<std::uint32_t>(v));
  }
  std::string edge_bytes;
  for (std::uint32_t v : edges)
    for (int k = 3; k >= 0; --k) edge_bytes += static_cast<char>(v >> (8 * k));
  for (const Base85Way &way : base85_ways()) {
    for (std::size_t groups = 0; groups <= 80; ++groups) {
      for (std::size_t offset = 0; offset < 4; ++offset) {
        const std::string data = test_support::random_bytes(offset + 4 * groups, static_cast<unsigned>(groups));
        const std::size_t taken = groups / way.step * way.step;
        std::string text(5 * groups + 1, '#');
        char *end = way.groups(text.data(), reinterpret_cast<const unsigned char *>(data.data()) + offset, taken);
        ASSERT_EQ(static_cast<std::size_t>(end - text.data()), 5 * taken) << way.name;
        EXPECT_EQ(text.substr(0, 5 * taken), reference_base85(data.substr(offset, 4 * taken))) << way.name;
        EXPECT_EQ(text.substr(5 * taken), std::string(5 * (groups - taken) + 1, '#')) << way.name;  // nothing past it
      }
    }
    const std::size_t taken = edges.size() / way.step * way.step;
    std::string text(5 * taken, '#');
    way.groups(text.data(), reinterpret_cast<const unsigned char *>(edge_bytes.data()), taken);
    EXPECT_EQ(text, reference_base85(edge_bytes.substr(0, 4 * taken))) << way.name;
  }
}

TEST(NuskFormat, EveryGaloisWayMatchesTheProductsForEveryFactor) {
  for (const GfWay &way : gf_ways()) {
    for (std::size_t count : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 66u, 95u, 128u, 1000u}) {
      const std::string data = test_support::random_bytes(count + 1, static_cast<unsigned>(count + 3));
      const auto *in = reinterpret_cast<const unsigned char *>(data.data()) + 1;  // off alignment
      for (unsigned factor = 0; factor < 256; ++factor) {
        const std::string start = test_support::random_bytes(count + 1, factor + 11);
        const std::string start_p = test_support::random_bytes(count + 1, factor + 12);
        Bytes acc(start.begin(), start.end());
        Bytes p(start_p.begin(), start_p.end()), q(start.begin(), start.end());
        nusk::GfRow row;
        nusk::gf_make_row(static_cast<std::uint8_t>(factor), row);
        way.add_row(acc.data(), in, count, row);
        way.add_to_repair(p.data(), q.data(), in, count, row);
        for (std::size_t i = 0; i < count; ++i) {
          const auto product = nusk_test::gf_reference_multiply(static_cast<std::uint8_t>(factor), in[i]);
          const auto expected = static_cast<unsigned char>(static_cast<unsigned char>(start[i]) ^ product);
          ASSERT_EQ(acc[i], expected) << way.name << " " << count << " " << factor << " " << i;
          ASSERT_EQ(q[i], expected) << way.name << " " << count << " " << factor << " " << i;
          ASSERT_EQ(p[i], static_cast<unsigned char>(start_p[i] ^ static_cast<char>(in[i]))) << way.name << " " << i;
        }
        // Nothing past the end.
        ASSERT_EQ(acc[count], static_cast<unsigned char>(start[count])) << way.name;
        ASSERT_EQ(q[count], static_cast<unsigned char>(start[count])) << way.name;
        ASSERT_EQ(p[count], static_cast<unsigned char>(start_p[count])) << way.name;
      }
    }
  }
}

// Every way's combination of slices gives the sum of the products, for
// output counts that fill the register groups and leave every remainder,
// tiles that end inside a column, and inputs left out; nothing outside the
// tile changes.
TEST(NuskFormat, EveryCombinationWayMatchesTheSumOfProducts) {
  std::vector<nusk::GfRow> rows(256);
  for (unsigned f = 0; f < 256; ++f) nusk::gf_make_row(static_cast<std::uint8_t>(f), rows[f]);
  for (const GfWay &way : gf_ways()) {
    for (const std::size_t output_count : {1u, 3u, 8u, 11u, 17u}) {
      const std::size_t input_count = 13, at = 5, span = 300;
      std::vector<std::string> inputs;
      std::vector<const unsigned char *> input_at;
      for (std::size_t i = 0; i < input_count; ++i) {
        inputs.push_back(test_support::random_bytes(span, static_cast<unsigned>(100 * output_count + i)));
        // Every fourth input is left out.
        input_at.push_back(i % 4 == 3 ? nullptr : reinterpret_cast<const unsigned char *>(inputs.back().data()));
      }
      const std::string factor_bytes =
          test_support::random_bytes(input_count * output_count, static_cast<unsigned>(output_count));
      std::vector<std::uint8_t> factors(factor_bytes.begin(), factor_bytes.end());
      factors[0] = 0, factors[1 % factors.size()] = 1;  // the factors that take no products
      std::vector<std::uint64_t> matrices;
      for (const std::uint8_t f : factors) matrices.push_back(rows[f].matrix);
      for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 200u}) {
        std::vector<Bytes> outputs;
        std::vector<unsigned char *> output_at;
        for (std::size_t o = 0; o < output_count; ++o) {
          const std::string start = test_support::random_bytes(span, static_cast<unsigned>(7 * o + count));
          outputs.emplace_back(start.begin(), start.end());
        }
        const std::vector<Bytes> before = outputs;
        for (Bytes &output : outputs) output_at.push_back(output.data());
        const nusk::CombineTile tile{input_at.data(), input_count, output_at.data(), output_count, factors.data(),
                                     matrices.data(), rows.data(), at, count};
        way.combine_tile(tile);
        for (std::size_t o = 0; o < output_count; ++o) {
          for (std::size_t b = 0; b < span; ++b) {
            auto expected = before[o][b];
            for (std::size_t i = 0; b >= at && b < at + count && i < input_count; ++i)
              if (input_at[i] != nullptr)
                expected ^= nusk_test::gf_reference_multiply(factors[i * output_count + o], input_at[i][b]);
            ASSERT_EQ(outputs[o][b], expected) << way.name << " outputs " << output_count << " count " << count
                                               << " output " << o << " byte " << b;
          }
        }
      }
    }
  }
}

// A framed line is the base-85 of its payload and the check, least
// significant byte first, taken with the CRC from the binding register;
// unframe_line gives back the line number and the payload.
TEST(NuskFormat, FramedLinesMatchTheirDefinitionForEveryPayloadLength) {
  nusk::VolumeFacts facts;
  facts.mode = 's';
  facts.check_interval = 3;
  facts.volume_length = 70 * 71;  // 71 data lines, 2 blocks: payloads of every length fit some line
  facts.volume_no = 2;
  facts.volume_count = 5;
  nusk::Layout layout;
  ASSERT_TRUE(nusk::make_layout(facts, layout));
  const std::uint32_t binding = nusk::binding_register(tolvex::VolumeKind::data, facts);
  for (std::size_t count = 0; count <= 70; ++count) {
    const std::string payload = test_support::random_bytes(count, static_cast<unsigned>(count + 31));
    const auto *in = reinterpret_cast<const unsigned char *>(payload.data());
    for (std::uint64_t body_line : {0ull, 1ull, 3ull, 94ull, 98ull, 0xFFFFFFFFull}) {
      const std::uint32_t check = ~tolvex::update_crc32(binding, in, count) ^
                                  static_cast<std::uint32_t>(body_line) * 0x9E3779B1u;
      std::string framed = payload;
      for (int i = 0; i < 4; ++i) framed += static_cast<char>(check >> (8 * i));
      const std::string expected = reference_base85(framed);
      std::string text(nusk::framed_length(count) + 1, '#');
      char *end = nusk::frame_line(binding, body_line, in, count, text.data());
      ASSERT_EQ(static_cast<std::size_t>(end - text.data()), expected.size());
      ASSERT_EQ(text, expected + "#") << count << " " << body_line;
      std::uint64_t line = 0;
      Bytes back;
      const bool fits = body_line < layout.body_lines && nusk::payload_length(layout, body_line) == count;
      ASSERT_EQ(nusk::unframe_line(binding, layout, expected, line, back), fits) << count << " " << body_line;
      if (fits) {
        EXPECT_EQ(line, body_line);
        EXPECT_EQ(nusk_test::as_string(back), payload);
      }
    }
  }
}

}  // namespace
