// Recovery slices: the Cauchy factors, making slices stripe by stripe, and
// rebuilding lost data slices from any large enough subset of the recovery
// slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "nusk/format.h"
#include "nusk/recovery.h"

namespace {

using nusk::Bytes;
using nusk::RebuildStatus;
using nusk::SliceKind;
using nusk::SlicePlan;

// a * b modulo x^8 + x^4 + x^3 + x^2 + 1, bit by bit: a reference that
// shares nothing with the tables under test.
std::uint8_t slow_product(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0, x = a;
  for (unsigned bits = b; bits != 0; bits >>= 1) {
    if (bits & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<std::uint8_t>(product);
}

// N data slices of slice_size bytes, the last one last_size, and their R
// recovery slices.
struct SliceSet {
  std::size_t slice_size = 0;
  std::vector<Bytes> data;
  std::vector<Bytes> recovery;
};

const Bytes &slice_of(const SliceSet &set, nusk::SliceRef ref) {
  return ref.kind == SliceKind::data ? set.data[ref.index] : set.recovery[ref.index];
}

// Applies the plan to the set stripe by stripe; one slice_size buffer per
// output.
std::vector<Bytes> run_plan(const SlicePlan &plan, const SliceSet &set, std::size_t stripe) {
  std::vector<Bytes> outputs(plan.outputs.size(), Bytes(set.slice_size));
  std::vector<const unsigned char *> input_bytes(plan.inputs.size());
  std::vector<std::size_t> input_lengths(plan.inputs.size());
  std::vector<unsigned char *> output_bytes(plan.outputs.size());
  for (std::size_t start = 0; start < set.slice_size; start += stripe) {
    const std::size_t length = std::min(stripe, set.slice_size - start);
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
      const Bytes &slice = slice_of(set, plan.inputs[i]);
      input_lengths[i] = slice.size() > start ? std::min(length, slice.size() - start) : 0;
      input_bytes[i] = input_lengths[i] != 0 ? slice.data() + start : nullptr;
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) output_bytes[o] = outputs[o].data() + start;
    EXPECT_TRUE(nusk::combine_stripe(plan, input_bytes, input_lengths, output_bytes, length));
  }
  return outputs;
}

SliceSet make_set(std::size_t n, std::size_t r, std::size_t slice_size, std::size_t last_size,
                  std::mt19937 &random, std::size_t stripe) {
  SliceSet set;
  set.slice_size = slice_size;
  for (std::size_t d = 0; d < n; ++d) {
    Bytes slice(d + 1 < n ? slice_size : last_size);
    for (auto &byte : slice) byte = static_cast<unsigned char>(random());
    set.data.push_back(std::move(slice));
  }
  SlicePlan plan;
  EXPECT_TRUE(nusk::make_recovery_plan(n, r, plan));
  set.recovery = run_plan(plan, set, stripe);
  return set;
}

// The data slice as the arithmetic sees it: padded with zeros.
Bytes padded(const SliceSet &set, std::size_t d) {
  Bytes slice = set.data[d];
  slice.resize(set.slice_size, 0);
  return slice;
}

std::vector<std::size_t> members(unsigned mask) {
  std::vector<std::size_t> list;
  for (std::size_t i = 0; mask >> i != 0; ++i)
    if ((mask >> i) & 1) list.push_back(i);
  return list;
}

// Rebuilds `lost` from the first lost.size() recovery slices listed, with
// every other slice the plan must not read (the lost data, the recovery
// slices not used) overwritten, and checks every rebuilt slice against the
// original, zero padding included.
void expect_rebuilt(const SliceSet &set, const std::vector<std::size_t> &lost,
                    const std::vector<std::size_t> &recovery, std::size_t stripe) {
  SlicePlan plan;
  ASSERT_EQ(nusk::make_rebuild_plan(set.data.size(), lost, recovery, plan), RebuildStatus::ready);
  SliceSet damaged = set;
  for (const std::size_t l : lost) std::fill(damaged.data[l].begin(), damaged.data[l].end(), 0xEE);
  for (std::size_t r = 0; r < set.recovery.size(); ++r)
    if (std::find(recovery.begin(), recovery.begin() + lost.size(), r) == recovery.begin() + lost.size())
      std::fill(damaged.recovery[r].begin(), damaged.recovery[r].end(), 0xEE);
  const std::vector<Bytes> rebuilt = run_plan(plan, damaged, stripe);
  ASSERT_EQ(rebuilt.size(), lost.size());
  for (std::size_t m = 0; m < lost.size(); ++m) {
    ASSERT_EQ(plan.outputs[m], (nusk::SliceRef{SliceKind::data, lost[m]}));
    ASSERT_EQ(rebuilt[m], padded(set, lost[m])) << "data slice " << lost[m];
  }
}

TEST(Recovery, ShapesThatFit) {
  EXPECT_TRUE(nusk::recovery_shape_fits(250, 6));
  EXPECT_FALSE(nusk::recovery_shape_fits(250, 7));
  EXPECT_TRUE(nusk::recovery_shape_fits(211, 45));
  EXPECT_FALSE(nusk::recovery_shape_fits(211, 46));
  EXPECT_TRUE(nusk::recovery_shape_fits(128, 128));
  EXPECT_TRUE(nusk::recovery_shape_fits(1, 0));
  EXPECT_FALSE(nusk::recovery_shape_fits(0, 1));
  EXPECT_FALSE(nusk::recovery_shape_fits(251, 0));
  SlicePlan plan;
  EXPECT_FALSE(nusk::make_recovery_plan(250, 7, plan));
  EXPECT_TRUE(plan.inputs.empty() && plan.outputs.empty() && plan.factors.empty());
}

// c(r, d) * (x_r + y_d) = x_0 + y_d with x_r = 255 - r, y_d = d: the
// factors are those of the code recovery.h defines, which volumes will
// carry, so they may never change.
TEST(Recovery, FactorsAreTheScaledCauchyMatrix) {
  for (unsigned r = 0; r < 255; ++r)
    for (unsigned d = 0; r + d <= 254; ++d)
      ASSERT_EQ(slow_product(nusk::recovery_coefficient(r, d), static_cast<std::uint8_t>(0xFF ^ r ^ d)), 0xFF ^ d)
          << "r " << r << " d " << d;
}

TEST(Recovery, FirstRecoverySliceIsTheXorOfTheData) {
  for (unsigned d = 0; d < 255; ++d) ASSERT_EQ(nusk::recovery_coefficient(0, d), 1);
  std::mt19937 random(7);
  const SliceSet set = make_set(9, 3, 300, 111, random, 128);
  Bytes parity(set.slice_size);
  for (std::size_t d = 0; d < set.data.size(); ++d)
    for (std::size_t i = 0; i < set.data[d].size(); ++i) parity[i] ^= set.data[d][i];
  EXPECT_EQ(set.recovery[0], parity);
}

// The first R recovery slices are the same whatever R: more can be added to
// a set later.
TEST(Recovery, MoreRecoverySlicesLeaveTheFirstOnesAlone) {
  SlicePlan few, many;
  ASSERT_TRUE(nusk::make_recovery_plan(40, 5, few));
  ASSERT_TRUE(nusk::make_recovery_plan(40, 60, many));
  for (std::size_t d = 0; d < 40; ++d)
    for (std::size_t r = 0; r < 5; ++r) ASSERT_EQ(few.factors[d * 5 + r], many.factors[d * 60 + r]);
  std::mt19937 random(11), same(11);
  const SliceSet a = make_set(40, 5, 200, 50, random, 64), b = make_set(40, 60, 200, 50, same, 64);
  ASSERT_EQ(a.data, b.data);
  EXPECT_TRUE(std::equal(a.recovery.begin(), a.recovery.end(), b.recovery.begin()));
}

// Whatever the stripe (not dividing the slice, smaller and larger than the
// tiles of a few KiB that 100 outputs are cut into inside), the recovery
// slices are the plain sums of c(r, d) * D_d.
TEST(Recovery, StripesGiveTheSameSlicesAsWholeSums) {
  std::mt19937 random(3);
  const SliceSet set = make_set(7, 100, 20000, 12345, random, 20000);
  for (std::size_t r = 0; r < 100; ++r) {
    Bytes sum(set.slice_size);
    for (std::size_t d = 0; d < 7; ++d)
      nusk::gf_add_multiple(sum.data(), set.data[d].data(), set.data[d].size(), nusk::recovery_coefficient(r, d));
    ASSERT_EQ(set.recovery[r], sum) << "recovery slice " << r;
  }
  SlicePlan plan;
  ASSERT_TRUE(nusk::make_recovery_plan(7, 100, plan));
  for (const std::size_t stripe : {33u, 1000u, 9000u}) EXPECT_EQ(run_plan(plan, set, stripe), set.recovery);
}

// Every set with N + R <= 12, every set of lost data slices up to R, every
// choice of the recovery slices that rebuild them (the ones listed after
// those are not used), with a short last slice.
TEST(Recovery, EverySmallErasurePatternRestoresExactly) {
  std::mt19937 random(1);
  std::size_t patterns = 0;
  for (std::size_t n = 1; n < 12; ++n) {
    for (std::size_t r = 1; n + r <= 12; ++r) {
      const SliceSet set = make_set(n, r, 100, 1 + random() % 100, random, 64);
      for (unsigned lost_mask = 1; lost_mask < (1u << n); ++lost_mask) {
        const auto lost = members(lost_mask);
        if (lost.size() > r) continue;
        for (unsigned used_mask = 1; used_mask < (1u << r); ++used_mask) {
          if (static_cast<std::size_t>(std::popcount(used_mask)) != lost.size()) continue;
          auto recovery = members(used_mask);
          for (std::size_t other = 0; other < r; ++other)
            if (!((used_mask >> other) & 1)) recovery.push_back(other);
          SCOPED_TRACE(testing::Message() << "N " << n << " R " << r << " lost " << lost_mask << " used "
                                          << used_mask);
          expect_rebuilt(set, lost, recovery, 64);
          if (HasFatalFailure()) return;
          ++patterns;
        }
      }
    }
  }
  EXPECT_EQ(patterns, 8100u);  // the sum over the sets of C(N + R, N) - 1
}

std::vector<std::size_t> sample(std::size_t count, std::size_t from, std::mt19937 &random) {
  std::vector<std::size_t> all(from);
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), random);
  all.resize(count);
  return all;
}

void random_patterns(std::size_t n, std::size_t r, unsigned seed) {
  std::mt19937 random(seed);
  const SliceSet set = make_set(n, r, 200, 77, random, 128);
  for (int round = 0; round < 30; ++round) {
    // The first round loses as many as can be rebuilt, the short last slice
    // among them.
    const std::size_t k = round == 0 ? r : 1 + random() % r;
    auto lost = sample(k, n, random);
    if (round == 0 && std::find(lost.begin(), lost.end(), n - 1) == lost.end()) lost[0] = n - 1;
    SCOPED_TRACE(testing::Message() << "round " << round << " lost " << k);
    expect_rebuilt(set, lost, sample(k, r, random), 128);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(Recovery, RandomPatternsOf250DataSlicesWith6Recovery) { random_patterns(250, 6, 250); }

TEST(Recovery, RandomPatternsOf211DataSlicesWith45Recovery) { random_patterns(211, 45, 211); }

TEST(Recovery, OneLossMoreThanTheRecoverySlicesIsRefused) {
  const std::vector<std::size_t> recovery{0, 1, 2};
  SlicePlan plan;
  EXPECT_EQ(nusk::make_rebuild_plan(5, std::vector<std::size_t>{0, 2, 4}, recovery, plan), RebuildStatus::ready);
  EXPECT_EQ(nusk::make_rebuild_plan(5, std::vector<std::size_t>{0, 1, 2, 4}, recovery, plan),
            RebuildStatus::too_few_recovery);
  EXPECT_TRUE(plan.inputs.empty() && plan.outputs.empty() && plan.factors.empty() && plan.rows.empty());
  EXPECT_EQ(nusk::make_rebuild_plan(250, std::vector<std::size_t>{3}, std::vector<std::size_t>{}, plan),
            RebuildStatus::too_few_recovery);
}

TEST(Recovery, MalformedRebuildRequestsAreRefused) {
  using List = std::vector<std::size_t>;
  SlicePlan plan;
  EXPECT_EQ(nusk::make_rebuild_plan(0, List{}, List{}, plan), RebuildStatus::bad_request);
  EXPECT_EQ(nusk::make_rebuild_plan(251, List{0}, List{0}, plan), RebuildStatus::bad_request);
  EXPECT_EQ(nusk::make_rebuild_plan(5, List{5}, List{0}, plan), RebuildStatus::bad_request);
  EXPECT_EQ(nusk::make_rebuild_plan(5, List{1, 1}, List{0, 1}, plan), RebuildStatus::bad_request);
  EXPECT_EQ(nusk::make_rebuild_plan(5, List{1}, List{2, 2}, plan), RebuildStatus::bad_request);
  // Recovery slice 251 - 1 is the last a set of 5 data slices can have.
  EXPECT_EQ(nusk::make_rebuild_plan(5, List{1}, List{251}, plan), RebuildStatus::bad_request);
  EXPECT_EQ(nusk::make_rebuild_plan(5, List{1}, List{250}, plan), RebuildStatus::ready);
}

TEST(Recovery, CombineStripeRefusesWhatDoesNotMatchThePlan) {
  SlicePlan plan;
  ASSERT_TRUE(nusk::make_recovery_plan(2, 1, plan));
  const Bytes a(16, 1), b(16, 2);
  Bytes out(16, 0xAA);
  const std::vector<const unsigned char *> inputs{a.data(), b.data()};
  const std::vector<unsigned char *> outputs{out.data()};
  EXPECT_FALSE(nusk::combine_stripe(plan, inputs, std::vector<std::size_t>{16, 17}, outputs, 16));
  EXPECT_FALSE(nusk::combine_stripe(plan, std::span(inputs).first(1), std::vector<std::size_t>{16}, outputs, 16));
  EXPECT_EQ(out, Bytes(16, 0xAA));
  EXPECT_TRUE(nusk::combine_stripe(plan, inputs, std::vector<std::size_t>{16, 10}, outputs, 16));
  Bytes expected(16, 3);
  std::fill(expected.begin() + 10, expected.end(), 1);
  EXPECT_EQ(out, expected);
}

TEST(Recovery, MatrixInverse) {
  std::vector<std::uint8_t> singular{1, 2, 3, 2, 4, 6, 5, 7, 9};  // row 2 is 2 * row 1
  const auto before = singular;
  EXPECT_FALSE(nusk::invert_matrix(singular, 3));
  EXPECT_EQ(singular, before);
  std::vector<std::uint8_t> matrix{0, 1, 7, 3, 0, 9, 4, 8, 0};  // a zero first pivot needs a swap
  auto inverse = matrix;
  ASSERT_TRUE(nusk::invert_matrix(inverse, 3));
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      std::uint8_t sum = 0;
      for (std::size_t m = 0; m < 3; ++m) sum ^= slow_product(matrix[i * 3 + m], inverse[m * 3 + j]);
      EXPECT_EQ(sum, i == j ? 1 : 0) << i << "," << j;
    }
}

}  // namespace
