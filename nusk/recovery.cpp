// Recovery slices: the Cauchy factors, the plans that make and rebuild
// slices, and the stripe loop that applies a plan.  recovery.h explains the
// code and why every loss of up to R slices is solvable.
#include "nusk/recovery.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kernels.h"

namespace nusk {
namespace {

// A stripe is combined tile by tile, so that the outputs' tiles and the
// inputs' stay in the cache while every input is added to every output,
// whatever stripe the caller chose: about this many bytes of output tiles
// together and of input tiles together, in whole 64-byte columns, but no
// tile under the floor, where the calls would cost more than the cache
// saves.
constexpr std::size_t output_tiles_bytes = 512 * 1024;
constexpr std::size_t input_tiles_bytes = 1024 * 1024;
constexpr std::size_t smallest_tile_bytes = 4096;

// a * b, by the repair lines' multiply-add on a single byte.
std::uint8_t gf_product(std::uint8_t a, std::uint8_t b) {
  unsigned char product = 0;
  const unsigned char multiplicand = b;
  gf_add_multiple(&product, &multiplicand, 1, a);
  return product;
}

// The product tables of every factor, shared by all pairs of a plan.
std::vector<GfRow> all_rows() {
  std::vector<GfRow> rows(256);
  for (unsigned f = 0; f < 256; ++f) gf_make_row(static_cast<std::uint8_t>(f), rows[f]);
  return rows;
}

// acc[i] ^= factor * data[i] for count bytes.
void add_product(unsigned char *acc, const unsigned char *data, std::size_t count, std::uint8_t factor,
                 const std::vector<GfRow> &rows) {
  if (factor == 0) return;
  if (factor == 1) {
    xor_bytes(acc, data, count);
    return;
  }
  gf_add_row(acc, data, count, rows[factor]);
}

// The plan's factors as bit matrices, once its factors and rows are set.
void set_matrices(SlicePlan &plan) {
  plan.matrices.resize(plan.factors.size());
  for (std::size_t i = 0; i < plan.factors.size(); ++i) plan.matrices[i] = plan.rows[plan.factors[i]].matrix;
}

// Marks every index of `list` in `seen`; false when one is out of range or
// listed twice.
bool mark_each_once(std::span<const std::size_t> list, std::vector<bool> &seen) {
  for (const std::size_t index : list) {
    if (index >= seen.size() || seen[index]) return false;
    seen[index] = true;
  }
  return true;
}

}  // namespace

bool recovery_shape_fits(std::size_t data_slices, std::size_t recovery_slices) {
  return data_slices >= 1 && data_slices <= max_recovery_data_slices &&
         recovery_slices <= max_recovery_set_slices - data_slices;
}

std::uint8_t recovery_coefficient(std::size_t recovery, std::size_t data) {
  // x_r + y_d = (255 - r) ^ d and x_0 + y_d = 255 ^ d, as 255 - r = 255 ^ r.
  const auto scale = static_cast<std::uint8_t>(0xFF ^ data);
  const auto denominator = static_cast<std::uint8_t>(0xFF ^ recovery ^ data);
  return gf_product(scale, gf_inverse(denominator));
}

bool make_recovery_plan(std::size_t data_slices, std::size_t recovery_slices, SlicePlan &plan) {
  plan = SlicePlan{};
  if (!recovery_shape_fits(data_slices, recovery_slices)) return false;
  for (std::size_t d = 0; d < data_slices; ++d) plan.inputs.push_back({SliceKind::data, d});
  for (std::size_t r = 0; r < recovery_slices; ++r) plan.outputs.push_back({SliceKind::recovery, r});
  plan.factors.resize(data_slices * recovery_slices);
  for (std::size_t d = 0; d < data_slices; ++d)
    for (std::size_t r = 0; r < recovery_slices; ++r)
      plan.factors[d * recovery_slices + r] = recovery_coefficient(r, d);
  plan.rows = all_rows();
  set_matrices(plan);
  return true;
}

RebuildStatus make_rebuild_plan(std::size_t data_slices, std::span<const std::size_t> lost,
                                std::span<const std::size_t> recovery, SlicePlan &plan) {
  plan = SlicePlan{};
  if (data_slices == 0 || data_slices > max_recovery_data_slices) return RebuildStatus::bad_request;
  std::vector<bool> is_lost(data_slices), is_listed(max_recovery_set_slices - data_slices);
  if (!mark_each_once(lost, is_lost) || !mark_each_once(recovery, is_listed)) return RebuildStatus::bad_request;
  const std::size_t k = lost.size();
  if (recovery.size() < k) return RebuildStatus::too_few_recovery;

  // Equation j (recovery slice used[j]) over unknown m (data slice lost[m]):
  // system[j][m] = c(used[j], lost[m]).  Inverted in place, it gives
  // D_lost[m] = sum over j of inverse[m][j] * (P_used[j] + sum over present d of c(used[j], d) * D_d).
  const std::span<const std::size_t> used = recovery.first(k);
  std::vector<std::uint8_t> system(k * k);
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t m = 0; m < k; ++m) system[j * k + m] = recovery_coefficient(used[j], lost[m]);
  if (!invert_matrix(system, k)) return RebuildStatus::singular;
  const std::vector<std::uint8_t> &inverse = system;

  std::vector<GfRow> rows = all_rows();
  for (std::size_t d = 0; d < data_slices; ++d)
    if (!is_lost[d]) plan.inputs.push_back({SliceKind::data, d});
  const std::size_t present = plan.inputs.size();
  for (const std::size_t r : used) plan.inputs.push_back({SliceKind::recovery, r});
  for (const std::size_t l : lost) plan.outputs.push_back({SliceKind::data, l});

  plan.factors.assign(data_slices * k, 0);
  for (std::size_t i = 0; i < present; ++i) {
    const std::size_t d = plan.inputs[i].index;
    for (std::size_t j = 0; j < k; ++j) {
      const GfRow &times_c = rows[recovery_coefficient(used[j], d)];
      for (std::size_t m = 0; m < k; ++m) plan.factors[i * k + m] ^= times_c.product[inverse[m * k + j]];
    }
  }
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t m = 0; m < k; ++m) plan.factors[(present + j) * k + m] = inverse[m * k + j];
  plan.rows = std::move(rows);
  set_matrices(plan);
  return RebuildStatus::ready;
}

bool combine_stripe(const SlicePlan &plan, std::span<const unsigned char *const> inputs,
                    std::span<const std::size_t> input_lengths, std::span<unsigned char *const> outputs,
                    std::size_t stripe_length) {
  const std::size_t input_count = plan.inputs.size(), output_count = plan.outputs.size();
  if (inputs.size() != input_count || input_lengths.size() != input_count || outputs.size() != output_count ||
      input_count > max_recovery_set_slices || plan.matrices.size() != plan.factors.size())
    return false;
  if (std::any_of(input_lengths.begin(), input_lengths.end(),
                  [&](std::size_t length) { return length > stripe_length; }))
    return false;
  for (unsigned char *output : outputs) std::fill_n(output, stripe_length, 0);
  const std::size_t tile_bytes =
      std::max(smallest_tile_bytes, std::min(output_tiles_bytes / std::max<std::size_t>(output_count, 1),
                                             input_tiles_bytes / std::max<std::size_t>(input_count, 1)) /
                                        64 * 64);
  // The inputs that cover a tile whole go to the kernel together; one that
  // ends inside it is added alone, its bytes past the end being zeros that
  // add nothing.
  std::array<const unsigned char *, max_recovery_set_slices> whole{};
  CombineTile tile{whole.data(), input_count, outputs.data(), output_count, plan.factors.data(),
                   plan.matrices.data(), plan.rows.data(), 0, 0};
  const CombineKernel combine = format_kernels().combine_tile;
  for (std::size_t start = 0; start < stripe_length; start += tile_bytes) {
    tile.at = start;
    tile.count = std::min(tile_bytes, stripe_length - start);
    for (std::size_t i = 0; i < input_count; ++i)
      whole[i] = input_lengths[i] >= start + tile.count ? inputs[i] : nullptr;
    combine(tile);
    for (std::size_t i = 0; i < input_count; ++i) {
      if (whole[i] != nullptr || input_lengths[i] <= start) continue;
      const std::uint8_t *factors = plan.factors.data() + i * output_count;
      for (std::size_t o = 0; o < output_count; ++o)
        add_product(outputs[o] + start, inputs[i] + start, input_lengths[i] - start, factors[o], plan.rows);
    }
  }
  return true;
}

bool invert_matrix(std::span<std::uint8_t> matrix, std::size_t n) {
  if (matrix.size() != n * n) return false;
  // [matrix | identity], reduced until the left half is the identity.
  const std::size_t width = 2 * n;
  std::vector<std::uint8_t> work(n * width);
  for (std::size_t row = 0; row < n; ++row) {
    std::copy_n(matrix.data() + row * n, n, work.data() + row * width);
    work[row * width + n + row] = 1;
  }
  for (std::size_t column = 0; column < n; ++column) {
    std::size_t pivot = column;
    while (pivot < n && work[pivot * width + column] == 0) ++pivot;
    if (pivot == n) return false;
    std::uint8_t *pivot_row = work.data() + column * width;
    std::swap_ranges(pivot_row, pivot_row + width, work.data() + pivot * width);
    GfRow scale;
    gf_make_row(gf_inverse(pivot_row[column]), scale);
    for (std::size_t x = 0; x < width; ++x) pivot_row[x] = scale.product[pivot_row[x]];
    for (std::size_t row = 0; row < n; ++row) {
      std::uint8_t *other = work.data() + row * width;
      if (row != column && other[column] != 0) gf_add_multiple(other, pivot_row, width, other[column]);
    }
  }
  for (std::size_t row = 0; row < n; ++row) std::copy_n(work.data() + row * width + n, n, matrix.data() + row * n);
  return true;
}

}  // namespace nusk
