/*
 * nusk32.h - the entry point of the encoder library NUSK32.DLL
 * (libnusk32.so on POSIX), as TOLVEX32.DLL calls it once per volume.
 *
 *   int32_t Nusk(uint32_t owner, const char *arguments, char *output,
 *                int32_t room);
 *
 *   owner      the value the host gave Tolvex, unchanged
 *   arguments  the volume's encoder command after the program word
 *   output     where the encoder may append zero-terminated text
 *   room       bytes available at output, the terminating zero included
 *
 * Results: 0 or more success; -1 failure with errno telling the cause;
 * -2 failure with no cause; -3 or less no success, nothing reported.
 *
 *   int32_t NuskSha256(uint32_t owner, const char *arguments, char *output,
 *                      int32_t room);
 *
 * The same, with the file's SHA-256 in front of the command as the field
 * "-h" and 64 hex digits, then a space; the volume then carries the digest.
 * An encoder that exports it is handed the digest; one that does not gets
 * the command of Nusk alone.
 */
#ifndef NUSK32_H
#define NUSK32_H

#include "tolvex32.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(TOLVEX_CALL *NuskEntry)(uint32_t owner, const char *arguments,
                                        char *output, int32_t room);

TOLVEX_EXPORT int32_t TOLVEX_CALL Nusk(uint32_t owner, const char *arguments,
                                       char *output, int32_t room);
TOLVEX_EXPORT int32_t TOLVEX_CALL NuskSha256(uint32_t owner,
                                             const char *arguments,
                                             char *output, int32_t room);

#ifdef __cplusplus
}
#endif

#endif
