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

#include <stdint.h>

/* The encoder's calling convention and export, as this header's own: an
 * encoder is built against it alone. */
#if defined(_WIN32)
#define NUSK_CALL __stdcall
#else
#define NUSK_CALL
#endif

#if defined(_WIN32)
#define NUSK_EXPORT
#elif defined(__GNUC__)
#define NUSK_EXPORT __attribute__((visibility("default")))
#else
#define NUSK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(NUSK_CALL *NuskEntry)(uint32_t owner, const char *arguments,
                                        char *output, int32_t room);

NUSK_EXPORT int32_t NUSK_CALL Nusk(uint32_t owner, const char *arguments,
                                       char *output, int32_t room);
NUSK_EXPORT int32_t NUSK_CALL NuskSha256(uint32_t owner,
                                             const char *arguments,
                                             char *output, int32_t room);

#ifdef __cplusplus
}
#endif

#endif
