// The arithmetic of recovery slices: R extra slices made from the N data
// slices of a file, such that any R of the N + R slices may be lost (or set
// aside as ruined) and the data slices still come back.  This file knows
// nothing of volumes or text; the encoder and the joiner put the slices into
// volumes and read them back.
//
// The code
// --------
// Over GF(2^8) with the repair lines' polynomial (0x11D), recovery slice r
// (0-based) is
//
//     P_r = sum over d of c(r, d) * D_d        (D_d: data slice d, 0-based)
//
// with the bytes of every slice taken one position at a time; a slice shorter
// than the others (the last one) counts as padded with zero bytes.  The data
// slices are sent as they are (the code is systematic), so only the factors
// c(r, d) matter.  They come from a Cauchy matrix:
//
//     x_r = 255 - r,   y_d = d,   c(r, d) = (x_0 + y_d) / (x_r + y_d)
//
// (addition is XOR, so x_r + y_d = r ^ d ^ 0xFF).  The x_r are distinct, the
// y_d are distinct, and with N + R <= 256 no x_r equals a y_d (every x_r is
// at least 256 - R >= N, every y_d below N), so no denominator is zero.
// c(r, d) depends on r and d alone: the first R recovery slices of a set are
// the same whether R or more were made, and more can be added later.  Row 0
// is all ones: the first recovery slice (r = 0) is the plain XOR of the data
// slices.
//
// Why any R losses are solvable.  The matrix K[i][j] = 1 / (x_i + y_j) has
// the Cauchy determinant
//
//     det K = prod_{i<j} (x_i + x_j)(y_i + y_j) / prod_{i,j} (x_i + y_j),
//
// not zero when the x are distinct, the y are distinct and no x equals a y.
// Every square submatrix of K is again a Cauchy matrix (of a subset of the x
// and of the y), so it is invertible too.  Our c is K with column d scaled by
// the nonzero a_d = x_0 + y_d; scaling columns multiplies the determinant of
// every square submatrix by the product of its columns' scales, so every
// square submatrix of c is invertible as well.  Now say k data slices L are
// lost and j recovery slices, k + j <= R.  Then R - j >= k recovery slices
// are present; take any k of them, S.  For r in S,
//
//     P_r + sum over present d of c(r, d) * D_d  =  sum over l in L of c(r, l) * D_l,
//
// k equations whose matrix c[S][L] is a square submatrix of c: invertible.
// So D_L = c[S][L]^-1 (P_S + c[S][present] D_present), for every choice of S,
// which is what lets the joiner try another S when a rebuilt slice fails its
// CRC (a forged or damaged recovery slice).  Lost recovery slices need
// nothing: they are recomputed from the data if wanted.  (A plain Vandermonde
// matrix has singular square submatrices and would not do.)
//
// The work
// --------
// Making and rebuilding are the same operation: outputs = F * inputs for a
// small matrix F of factors (making: F = c; rebuilding: the inverse above
// folded with the present data's factors, one row per lost slice).  It runs
// stripe by stripe: the caller hands the same byte range (a stripe, e.g. 64
// KiB) of every input slice, and every output's same range is produced in one
// pass over the inputs: each input is read once and added, times its factor,
// to every output (tile by tile inside the stripe, so that the outputs' tiles
// stay in the cache).  The multiply-add is the repair lines' kernel
// (gf_add_row, xor_bytes for factor 1), or with GFNI one that keeps a
// column of up to eight outputs in registers.  A plan holds the factors,
// one product table per factor value (256 GfRow tables of 296 bytes, 74
// KiB) and each factor as its 8-byte bit matrix, made once per set (or per
// erasure pattern) and reused for every stripe.  So a plan takes at most
// 222 KiB whatever N and R are: 74 KiB of tables, inputs x outputs factors
// (N x R <= 128 x 128 bytes = 16 KiB, since N + R <= 256) and their
// matrices (128 KiB), and two slice lists of at most 256 entries; making a
// rebuild plan takes another 48 KiB at most for the k x k system (k <=
// 128).  A table per (r, d) pair instead would take up to 128 x 128 x 296
// bytes = 4.6 MiB (1.3 MiB for 211 data and 21 recovery slices).  Nothing
// is allocated per stripe.
//
// The recovery volumes that carry the slices: nusk/recovery_volume.h.
#ifndef NUSK_RECOVERY_H
#define NUSK_RECOVERY_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nusk/parity.h"

namespace nusk {

// The most data slices a set with recovery slices may have, and the most
// slices, data and recovery together: GF(2^8) has 256 elements for the x
// and y points.
inline constexpr std::size_t max_recovery_data_slices = 250;
inline constexpr std::size_t max_recovery_set_slices = 256;

// True when N data slices can have R recovery slices: 1 <= N <= 250 and
// N + R <= 256.
bool recovery_shape_fits(std::size_t data_slices, std::size_t recovery_slices);

// c(r, d), the factor of data slice d in recovery slice r (both 0-based).
// Defined for r + d <= 254, which every set that fits satisfies.
std::uint8_t recovery_coefficient(std::size_t recovery, std::size_t data);

enum class SliceKind : std::uint8_t { data, recovery };

struct SliceRef {
  SliceKind kind = SliceKind::data;
  std::size_t index = 0;  // 0-based among the slices of its kind
  bool operator==(const SliceRef &) const = default;
};

// outputs = factors * inputs over GF(2^8), stripe by stripe.  inputs[i] is
// the slice the caller passes as input i, outputs[o] the slice it gets back
// as output o.
struct SlicePlan {
  std::vector<SliceRef> inputs;
  std::vector<SliceRef> outputs;
  // factors[i * outputs.size() + o]: output o gets factors[...] * input i.
  std::vector<std::uint8_t> factors;
  // rows[f]: the products by f, for every byte value f.
  std::vector<GfRow> rows;
  // matrices[i * outputs.size() + o]: factors[...] as its bit matrix
  // (GfRow::matrix), for the kernels that multiply by matrices.
  std::vector<std::uint64_t> matrices;
};

// The plan that makes recovery slices 0..R-1 from data slices 0..N-1, in
// that order.  False, and the plan left empty, when the shape does not fit.
bool make_recovery_plan(std::size_t data_slices, std::size_t recovery_slices, SlicePlan &plan);

enum class RebuildStatus {
  ready,              // the plan rebuilds every lost data slice
  too_few_recovery,   // fewer recovery slices given than data slices lost
  bad_request,        // a count or index out of range, or one given twice
  singular,           // the system had no inverse (never for this code)
};

// The plan that rebuilds the data slices in `lost` (0-based, any order,
// each once) of a set of N data slices from the other data slices and the
// recovery slices listed in `recovery` (0-based, each once, each below
// 256 - N).  Only the first lost.size() recovery slices of the list are
// used: the caller chooses another subset by listing others first.  Inputs:
// the present data slices in increasing order, then those recovery slices in
// list order; outputs: the lost slices in list order.  Anything but ready
// leaves the plan empty.
RebuildStatus make_rebuild_plan(std::size_t data_slices, std::span<const std::size_t> lost,
                                std::span<const std::size_t> recovery, SlicePlan &plan);

// One stripe: input i holds input_lengths[i] <= stripe_length bytes at
// inputs[i] (a slice that ends inside the stripe is shorter; its missing
// bytes count as zeros); every output gets stripe_length bytes at
// outputs[o], which must not overlap the inputs.  False, and nothing
// written, when the counts do not match the plan or a length exceeds the
// stripe.
bool combine_stripe(const SlicePlan &plan, std::span<const unsigned char *const> inputs,
                    std::span<const std::size_t> input_lengths, std::span<unsigned char *const> outputs,
                    std::size_t stripe_length);

// Replaces the n x n matrix (row-major) by its inverse over GF(2^8), by
// Gauss-Jordan elimination; false, and the matrix left as it was, when it
// has none.
bool invert_matrix(std::span<std::uint8_t> matrix, std::size_t n);

}  // namespace nusk

#endif
