// The volume format's building blocks: base-85 text, the body layout and
// its line budget.
#include <gtest/gtest.h>

#include <string>

#include "nusk/format.h"
#include "nusk_helpers.h"

namespace {

using nusk::Bytes;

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
