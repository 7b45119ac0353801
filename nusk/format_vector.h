// Between format.cpp, format_x86.cpp and the tests: the portable and the
// vector ways of the format's two hot loops.  Both ways give the same bytes;
// format.cpp picks the vector one where the processor has it.
#ifndef NUSK_FORMAT_VECTOR_H
#define NUSK_FORMAT_VECTOR_H

#include <cstddef>

#include "nusk/format.h"
#include "base/cpu_features.h"

namespace nusk::vector_detail {

// 85 of the 94 visible ASCII characters.  Left out: " ' ` \ (quoting and
// escapes), < > & (HTML and mail quoting), = (quoted-printable) and ~;
// space is never used, so trailing-space damage cannot touch a line.
inline constexpr char base85_alphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%()*+,-./:;?@[]^_{|}";
static_assert(sizeof(base85_alphabet) == 86);

// Whole base-85 groups: `groups` times 4 bytes to 5 characters each.
char *portable_base85_groups(char *out, const unsigned char *data, std::size_t groups);
void portable_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
void portable_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                            const GfRow &row);

#if defined(TOLVEX_X86)
// 16 groups (64 bytes) at a time, with AVX-512 VBMI; groups % 16 are left
// for the caller.  Returns the end of the text written.
char *vbmi512_base85_groups(char *out, const unsigned char *data, std::size_t groups);
// 32 bytes at a time with AVX2, the rest byte by byte.
void avx2_gf_add_row(unsigned char *acc, const unsigned char *data, std::size_t count, const GfRow &row);
void avx2_add_to_repair(unsigned char *p, unsigned char *q, const unsigned char *data, std::size_t count,
                        const GfRow &row);
#endif

}  // namespace nusk::vector_detail

#endif
