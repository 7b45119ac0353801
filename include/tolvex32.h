/*
 * tolvex32.h - the two entry points of TOLVEX32.DLL (libtolvex32.so on POSIX).
 *
 * Tolvex cuts files into numbered volumes (name.I01, name.I02, ...) and has
 * the encoder library NUSK32.DLL (libnusk32.so) turn each volume into text.
 * All text of a call lands in the caller's buffer.
 *
 *   int32_t Tolvex(uint32_t owner, const char *commandText,
 *                  char *buffer, int32_t bufferSize);
 *
 *   owner        opaque; passed unchanged to every encoder call of the run
 *   commandText  options and source names, command-line form ("-n photo.jpg")
 *   buffer       receives all text of the call, zero-terminated, 8-bit
 *                (the library's Japanese messages are code page 932 bytes)
 *   bufferSize   size of buffer in bytes
 *
 * The result is the run code: 0 is returned as it is, a positive run code
 * with 0x8000 added.  Run codes and results:
 *
 *   run  result          meaning
 *     0  0               done: the last source processed was cut, or no
 *                        source was named
 *    37  32805 (0x8025)  ":create error": the temporary (or spool) file
 *                        could not be created: a file of the name given
 *                        with -T exists, or the file cannot be made; or the
 *                        temporary directory's name is too long for the
 *                        255-byte field
 *   161  32929 (0x80A1)  ":can't split": the source fits into one volume
 *   162  32930 (0x80A2)  ":open error": the source cannot be opened
 *   163  32931 (0x80A3)  ":too many volumes": the source needs more than 250
 *                        volumes; none was made
 *   164  32932 (0x80A4)  the command text was refused before any source was
 *                        processed, or at an option whose value does not fit:
 *                        a null commandText, more than 4094 words, a word of
 *                        more than 8191 bytes, an option word or value of more
 *                        than 255 bytes, or no memory for the words; a source
 *                        name of more than 255 bytes is refused alone and the
 *                        walk goes on
 *   165  32933 (0x80A5)  the source was refused before any volume was made:
 *                        4 GiB or more, size options (-m, -t) that give no
 *                        volume plan, a volume name of more than 255 bytes,
 *                        a source that is the temporary file, a volume that
 *                        would overwrite the source itself, another source
 *                        the command names or a volume of an earlier source,
 *                        or names that cannot be passed to the encoder
 *                        unambiguously ("x -nox.I01 y:name cannot be passed
 *                        to the encoder unambiguously; refused")
 *   166  32934 (0x80A6)  the source could not be cut: a read of the source
 *                        failed, writing the temporary slice failed, the
 *                        encoder failed, or the source changed while it was
 *                        cut.  The source stops at its first failure; a line
 *                        names it, the volume and the cause ("photo.jpg:
 *                        volume 3 of 4 not made (the encoder failed)");
 *                        volumes made before it stay.
 *
 * The run code of the last source processed decides the result; every
 * source named is processed, and earlier ones leave their lines.  (The
 * tolvex program instead ends with the run code of the first source that
 * failed, so that its 0 means every source was cut.)
 * A null buffer or a bufferSize below 1 leaves nothing to write into: the
 * call does nothing and returns TOLVEX_RESULT_BAD_BUFFER (-1).
 *
 * TolvexGetRunning returns 1 while a Tolvex call is in progress, else 0; it
 * may be asked from any thread.  Every call keeps its state to itself:
 * calls from several threads may run at once, each with its own volume
 * names and, when -T is given, its own temporary file; without -T a call
 * that finds the default toLvxTmp.tmp taken makes its slice under a unique
 * name beside it (toLvxTmp-XXXXXX.tmp).
 */
#ifndef TOLVEX32_H
#define TOLVEX32_H

#include <stdint.h>

#if defined(_WIN32)
#define TOLVEX_CALL __stdcall
#else
#define TOLVEX_CALL
#endif

#if defined(_WIN32)
#define TOLVEX_EXPORT
#elif defined(__GNUC__)
#define TOLVEX_EXPORT __attribute__((visibility("default")))
#else
#define TOLVEX_EXPORT
#endif

#define TOLVEX_RUN_OK 0
#define TOLVEX_RUN_CREATE_ERROR 37
#define TOLVEX_RUN_CANT_SPLIT 161
#define TOLVEX_RUN_OPEN_ERROR 162
#define TOLVEX_RUN_TOO_MANY_VOLUMES 163
#define TOLVEX_RUN_BAD_COMMAND 164
#define TOLVEX_RUN_SOURCE_REFUSED 165
#define TOLVEX_RUN_CUT_FAILED 166

#define TOLVEX_RESULT_FLAG 0x8000
#define TOLVEX_RESULT_BAD_BUFFER (-1)

#ifdef __cplusplus
extern "C" {
#endif

TOLVEX_EXPORT int32_t TOLVEX_CALL Tolvex(uint32_t owner, const char *commandText,
                                         char *buffer, int32_t bufferSize);
TOLVEX_EXPORT int32_t TOLVEX_CALL TolvexGetRunning(void);

#ifdef __cplusplus
}
#endif

#endif
