// The repair lines: P and Q of a block as their definition gives them, and
// the lost members solved back from them.
#include <gtest/gtest.h>

#include <vector>

#include "nusk/parity.h"
#include "nusk_helpers.h"

namespace {

using Line = std::vector<unsigned char>;

// A block of `count` members of `width` bytes, the last one shorter.
std::vector<Line> block_members(std::size_t count, std::size_t width, unsigned seed) {
  std::vector<Line> members;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string bytes = test_support::random_bytes(i + 1 == count ? width - 5 : width, seed + static_cast<unsigned>(i));
    members.emplace_back(bytes.begin(), bytes.end());
  }
  return members;
}

// P = sum D_i and Q = sum g^i D_i by the definition, byte by byte.
void reference_repair(const std::vector<Line> &members, std::size_t width, Line &p, Line &q) {
  p.assign(width, 0);
  q.assign(width, 0);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::uint8_t factor = nusk::gf_power(static_cast<unsigned>(i));
    for (std::size_t k = 0; k < members[i].size(); ++k) {
      p[k] ^= members[i][k];
      q[k] ^= nusk_test::gf_reference_multiply(factor, members[i][k]);
    }
  }
}

TEST(NuskParity, EncodingGivesPAndQByTheirDefinition) {
  const std::size_t width = 66;
  const std::vector<Line> members = block_members(40, width, 3);
  Line p(width, 0), q(width, 0), expected_p, expected_q;
  nusk::GfRow row;
  for (std::size_t i = 0; i < members.size(); ++i) {
    nusk::gf_make_row(nusk::gf_power(static_cast<unsigned>(i)), row);
    nusk::add_to_repair(p.data(), q.data(), members[i].data(), members[i].size(), row);
  }
  reference_repair(members, width, expected_p, expected_q);
  EXPECT_EQ(p, expected_p);
  EXPECT_EQ(q, expected_q);
}

// Every way of losing at most two lines of a block (members, P, Q) is
// solved back; three lost lines are refused with nothing written.
TEST(NuskParity, AnyTwoLostLinesOfABlockAreRebuilt) {
  const std::size_t width = 40, count = 7;
  const std::vector<Line> members = block_members(count, width, 11);
  Line p, q;
  reference_repair(members, width, p, q);
  // Lines 0..count-1 are the members, count is P, count + 1 is Q.
  for (std::size_t a = 0; a < count + 2; ++a) {
    for (std::size_t b = a; b < count + 2; ++b) {
      for (std::size_t c = b; c < count + 2; ++c) {
        std::vector<Line> held = members;
        std::vector<nusk::BlockMember> block(count);
        for (std::size_t i = 0; i < count; ++i) {
          const bool lost = i == a || i == b || i == c;
          if (lost) std::fill(held[i].begin(), held[i].end(), 0xAA);
          block[i] = {held[i].data(), held[i].size(), !lost};
        }
        const bool p_lost = a == count || b == count || c == count;
        const bool q_lost = a == count + 1 || b == count + 1 || c == count + 1;
        std::size_t lost_lines = 1 + (b != a) + (c != b);
        const bool solves = nusk::rebuild_lost_members(block, p_lost ? nullptr : p.data(), q_lost ? nullptr : q.data(), width);
        EXPECT_EQ(solves, lost_lines <= 2) << a << " " << b << " " << c;
        for (std::size_t i = 0; i < count; ++i) {
          const bool lost = i == a || i == b || i == c;
          if (solves || !lost) {
            EXPECT_EQ(held[i], members[i]) << a << " " << b << " " << c << " member " << i;
            EXPECT_TRUE(block[i].present);
          } else {
            EXPECT_EQ(held[i], Line(members[i].size(), 0xAA)) << "written though refused";
            EXPECT_FALSE(block[i].present);
          }
        }
      }
    }
  }
}

}  // namespace
