#!/usr/bin/env python3
"""Checks the worked example of the nusk volume format from first principles.

Usage: check_example.py FIXTURE_DIR FORMAT_MD

FIXTURE_DIR holds hello.txt and the volumes hello.txt.I01 to .I03 that
`tolvex -7 -m 20 -t 4 hello.txt` made of it, and in recovery/ the volumes
hello.txt.I01 to .I03 and the recovery volume hello.txt.R01 that
`tolvex -7 -m 20 -t 4 -r 1 hello.txt` made; FORMAT_MD is docs/FORMAT.md.
Everything is recomputed here from the document's definitions with the
Python standard library only, none of tolvex's code, so a change made to
both the writer and the reader of the format still shows up here.  The
document's worked example must print the source text and every volume
verbatim, so the document and the fixture cannot drift apart, and the first
lines of volume 1 cut from the same file under a name marked as UTF-8.  The
recovery volume is read as the document describes it (header, trailer, its
own line binding, its bytes), its CRC table is checked against the data
volumes, and each data volume is rebuilt from it and the two others; the
document must print it verbatim too.

Exits 0 when everything agrees, 1 with a message per mismatch otherwise.
"""

import binascii
import hashlib
import os
import re
import sys

NAME = "hello.txt"
MARKED_NAME = "h\u00e9llo.txt"  # the same file under a name of more than ASCII
VOLUMES = 3
MODE = "7"
WIDTH = 60  # source bytes per data line in mode 7
T = 4  # a check line after every 4 data lines
SLICE = 420  # bytes per volume with -m 20 -t 4 in mode 7
RECOVERY_DIR = "recovery"  # the set cut with -r 1
RECOVERY_HEAD = 16  # LEN, C32, N, SLICE, K before the CRC table
# With -r the data volumes leave room for the recovery volume's head and
# CRC table within the same lines.
RECOVERY_SLICE = SLICE - RECOVERY_HEAD - 4 * VOLUMES
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%()*+,-./:;?@[]^_{|}"
DIGIT = {c: i for i, c in enumerate(ALPHABET)}
LINE_NUMBER_FACTOR = 0x9E3779B1

errors = []


def fail(message):
    errors.append(message)


def crc16_genibus(data):
    """CRC-16/GENIBUS, bit by bit: poly 0x1021, init 0xFFFF, not reflected, xorout 0xFFFF."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc ^ 0xFFFF


def crc32(data):
    return binascii.crc32(data) & 0xFFFFFFFF


def base85_length(n):
    return 5 * (n // 4) + (n % 4 + 1 if n % 4 else 0)


def base85_decode(text):
    """Groups of 5 digits give 4 bytes, big-endian; a short final group of
    k digits is padded with the digit 84 and gives k - 1 bytes."""
    out = bytearray()
    for start in range(0, len(text), 5):
        group = text[start:start + 5]
        if len(group) == 1:
            raise ValueError("final group of one character")
        value = 0
        for c in group.ljust(5, ALPHABET[84]):
            if c not in DIGIT:
                raise ValueError("character %r outside the alphabet" % c)
            value = value * 85 + DIGIT[c]
        if value > 0xFFFFFFFF:
            raise ValueError("group %r exceeds 2^32 - 1" % group)
        out += value.to_bytes(4, "big")[:len(group) - 1]
    return bytes(out)


def gf_mul(a, b):
    """Multiplication in GF(2^8) with the polynomial 0x11D."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
        b >>= 1
    return product


def gf_pow2(i):
    value = 1
    for _ in range(i):
        value = gf_mul(value, 2)
    return value


def le32(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


def gf_inverse(a):
    return next(x for x in range(1, 256) if gf_mul(a, x) == 1)


def recovery_factor(r, d):
    """c(r, d) = (x_0 + y_d) / (x_r + y_d), x_r = 255 - r, y_d = d; + is XOR."""
    return gf_mul(255 ^ d, gf_inverse((255 - r) ^ d))


def data_prefix(data, k, n, vlen):
    """What a data volume's line checks start with: 31 bytes."""
    prefix = (b"nusk1" + le32(len(data)) + le32(crc32(data)) + le32(k) + le32(n) + le32(T) + le32(vlen)
              + MODE.encode() + b"-")
    assert len(prefix) == 31
    return prefix


def recovery_prefix(data, k, r, vlen):
    """What a recovery volume's line checks start with: 32 bytes."""
    prefix = (b"nusk1r" + le32(len(data)) + le32(crc32(data)) + le32(k) + le32(r) + le32(T) + le32(vlen)
              + MODE.encode() + b"-")
    assert len(prefix) == 32
    return prefix


def check_body(where, lines, vlen, prefix, volume=None):
    """Body lines: each one's payload and line number from its check (bound
    by prefix), check lines, P and Q of every block; the data lines against
    volume when given.  Returns the volume's bytes as its data lines hold
    them, or None when the lines cannot be read."""
    d = -(-vlen // WIDTH)
    blocks = -(-d // WIDTH)
    checks = d // T
    count = d + checks + 2 * blocks
    if len(lines) != count:
        fail("%s: %d body lines, expected %d (%d data, %d check, %d repair)"
             % (where, len(lines), count, d, checks, 2 * blocks))
        return None
    payloads = []
    for number, line in enumerate(lines):
        try:
            raw = base85_decode(line)
        except ValueError as e:
            fail("%s: body line %d: %s" % (where, number, e))
            return None
        payload, check = raw[:-4], int.from_bytes(raw[-4:], "little")
        expected = crc32(prefix + payload) ^ (number * LINE_NUMBER_FACTOR & 0xFFFFFFFF)
        if check != expected:
            fail("%s: body line %d: check %08X, expected %08X" % (where, number, check, expected))
        payloads.append(payload)

    data_lines = [payloads[j + j // T] for j in range(d)]
    held = b"".join(data_lines)
    if len(held) != vlen:
        fail("%s: the data lines hold %d bytes, the header says %d" % (where, len(held), vlen))
        return None
    if volume is not None:
        for j, payload in enumerate(data_lines):
            if payload != volume[j * WIDTH:(j + 1) * WIDTH]:
                fail("%s: data line %d (body line %d) does not hold bytes %d to %d of the volume"
                     % (where, j, j + j // T, j * WIDTH, min(vlen, (j + 1) * WIDTH) - 1))
    for c in range(checks):
        payload = payloads[(c + 1) * (T + 1) - 1]
        expected = le32(crc32(held[c * T * WIDTH:(c + 1) * T * WIDTH]))
        if payload != expected:
            fail("%s: check line %d holds %s, expected %s" % (where, c, payload.hex(), expected.hex()))
    for b in range(blocks):
        members = [held[j * WIDTH:(j + 1) * WIDTH] for j in range(d) if j % blocks == b]
        size = len(members[0])
        p = bytearray(size)
        q = bytearray(size)
        for i, member in enumerate(members):
            factor = gf_pow2(i)
            for x, byte in enumerate(member):
                p[x] ^= byte
                q[x] ^= gf_mul(factor, byte)
        at = d + checks + 2 * b
        if payloads[at] != bytes(p):
            fail("%s: repair line P%d (body line %d) is not the XOR of its block" % (where, b, at))
        if payloads[at + 1] != bytes(q):
            fail("%s: repair line Q%d (body line %d) is not the Q parity of its block" % (where, b, at + 1))
    return held


def check_fields(where, what, fields, labels, expected):
    """Compares the fields of a header or trailer line, which end with CHK;
    False when the line does not even have the right number of fields."""
    if len(fields) != len(labels) + 1:
        fail("%s: %s has %d fields, expected %d: %r" % (where, what, len(fields), len(labels) + 1, " ".join(fields)))
        return False
    for label, got, want in zip(labels, fields, expected):
        if got != want:
            fail("%s: %s %s is %s, expected %s" % (where, what, label, got, want))
    return True


def name_length(field):
    """NL of a header: (bytes, marked as UTF-8). One leading zero is the mark."""
    if not field.isdigit():
        return 0, False
    return int(field), len(field) > 1 and field[0] == "0"


def header_check(fields, name):
    """CHK of a header: the CRC-32 of its text up to NL, NL written as the
    plain number, followed by the name's bytes."""
    plain = fields[:8] + [str(name_length(fields[8])[0])]
    return crc32(" ".join(plain).encode() + name)


def check_marked_example(section, texts):
    """The worked example's header of volume 1 cut from a file named
    MARKED_NAME: the name's UTF-8 bytes with the mark, the check of the plain
    header, and otherwise the lines of the fixture's first volume."""
    starts = [i for i, line in enumerate(section)
              if line.startswith("    nusk1 ") and name_length(line.split(" ")[-2])[1]]
    if len(starts) != 1:
        fail("docs/FORMAT.md: the worked example shows %d headers with a marked name, not one" % len(starts))
        return
    header, name_line = section[starts[0]][4:], section[starts[0] + 1][4:]
    fields = header.split(" ")
    name = MARKED_NAME.encode("utf-8")
    if 1 in texts:
        plain = texts[1].split("\n")[0].split(" ")
        expected = plain[:8] + ["0%d" % len(name)]
        if fields[:9] != expected:
            fail("docs/FORMAT.md: the marked header %r does not have the fields %r" % (header, " ".join(expected)))
    try:
        stored = base85_decode(name_line)
    except ValueError as e:
        fail("docs/FORMAT.md: the marked header's name line: %s" % e)
        return
    if stored != name or len(name_line) != base85_length(len(name)):
        fail("docs/FORMAT.md: the marked header's name line decodes to %r, expected %r" % (stored, name))
    if len(fields) != 10 or fields[9] != "%08X" % header_check(fields, name):
        fail("docs/FORMAT.md: the marked header %r does not end with the CRC-32 of its plain header and name" % header)


def read_volume(where, text, marker, k, count, data, vlen, prefix, volume=None):
    """Checks a volume's header, name lines, digest line, trailer and body, marker being
    "nusk1" (a data volume, K/N) or "nusk1r" (a recovery volume, K/R).
    volume, when given, is what its bytes must be.  Returns its bytes as
    its lines hold them (None when they cannot be read) and the VCRC of its
    trailer."""
    if not text.endswith("\n") or "\r" in text:
        fail("%s: lines must end with a single LF" % where)
    lines = text.split("\n")[:-1]
    if len(lines) < 3:
        fail("%s: only %d lines" % (where, len(lines)))
        return None, None

    # Header: MARKER K/N M T LEN C16 C32 VLEN NL CHK
    header = lines[0]
    fields = header.split(" ")
    expected = [marker, "%d/%d" % (k, count), MODE, str(T), str(len(data)), "%04X" % crc16_genibus(data),
                "%08X" % crc32(data), str(vlen), str(len(NAME))]
    labels = ["tag", "K/N", "M", "T", "LEN", "C16", "C32", "VLEN", "NL"]
    if not check_fields(where, "header", fields, labels, expected):
        return None, None
    chk = header_check(fields, NAME.encode())
    if fields[9] != "%08X" % chk:
        fail("%s: header CHK is %s, expected %08X" % (where, fields[9], chk))

    # Name lines: base85_length(NL) characters in lines of at most 80.
    need = base85_length(int(fields[8]) if fields[8].isdigit() else 0)
    name_text, at = "", 1
    while len(name_text) < need and at < len(lines):
        if len(lines[at]) > 80:
            fail("%s: name line %d is longer than 80 characters" % (where, at + 1))
        name_text += lines[at]
        at += 1
    try:
        name = base85_decode(name_text)
    except ValueError as e:
        fail("%s: name lines: %s" % (where, e))
        name = b""
    if len(name_text) != need or name != NAME.encode():
        fail("%s: name lines %r decode to %r, expected %r" % (where, name_text, name, NAME.encode()))

    # Digest line: "sha256 HEX CHK", the file's SHA-256 and the CRC-32 of the
    # volume's line prefix, the marker and the digest's 32 bytes.
    digest = hashlib.sha256(data).digest()
    expected_digest = "sha256 %s %08X" % (digest.hex(), crc32(prefix + b"sha256" + digest))
    if at >= len(lines) or lines[at] != expected_digest:
        fail("%s: line %d is %r, expected the digest line %r"
             % (where, at + 1, lines[at] if at < len(lines) else None, expected_digest))
    else:
        at += 1

    for number, line in enumerate(lines):
        if len(line) > (79 if number in (0, len(lines) - 1) else 80) or not all(" " <= c <= "~" for c in line):
            fail("%s: line %d is too long or not printable ASCII" % (where, number + 1))
    held = check_body(where, lines[at:-1], vlen, prefix, volume)

    # Trailer: /MARKER K/N M T LEN C32 VLEN VCRC CHK
    trailer = lines[-1]
    fields = trailer.split(" ")
    expected = ["/" + marker, "%d/%d" % (k, count), MODE, str(T), str(len(data)), "%08X" % crc32(data), str(vlen),
                "%08X" % crc32(held if held is not None else b"")]
    labels = ["tag", "K/N", "M", "T", "LEN", "C32", "VLEN", "VCRC"]
    if not check_fields(where, "trailer", fields, labels, expected):
        return held, None
    chk = crc32(trailer[:trailer.rindex(" ")].encode())
    if fields[8] != "%08X" % chk:
        fail("%s: trailer CHK is %s, expected %08X" % (where, fields[8], chk))
    return held, int(fields[7], 16)


def check_volume(k, data, text, slice_len=SLICE, place=""):
    """Data volume k of VOLUMES of data cut into volumes of slice_len bytes;
    returns its VCRC."""
    volume = data[(k - 1) * slice_len:k * slice_len]
    where = place + "%s.I%02d" % (NAME, k)
    return read_volume(where, text, "nusk1", k, VOLUMES, data, len(volume), data_prefix(data, k, VOLUMES, len(volume)),
                       volume)[1]


def check_recovery(data, text, vcrcs):
    """The recovery volume hello.txt.R01 of the set in RECOVERY_DIR, whose
    data volumes' trailers gave vcrcs: read as the document describes it,
    its head and CRC table checked against the data volumes, its slice
    against theirs, and each data volume rebuilt from it and the others."""
    where = "%s/%s.R01" % (RECOVERY_DIR, NAME)
    k, r, n = 1, 1, VOLUMES
    vlen = RECOVERY_HEAD + 4 * n + RECOVERY_SLICE
    held, _ = read_volume(where, text, "nusk1r", k, r, data, vlen, recovery_prefix(data, k, r, vlen))
    if held is None:
        return
    # The bytes: LEN, C32, N, SLICE, K, the CRC table, the recovery slice.
    length, c32 = int.from_bytes(held[0:4], "little"), int.from_bytes(held[4:8], "little")
    count, slice_len = int.from_bytes(held[8:10], "little"), int.from_bytes(held[10:14], "little")
    index = int.from_bytes(held[14:16], "little")
    if (length, c32, count, slice_len, index) != (len(data), crc32(data), n, RECOVERY_SLICE, k):
        fail("%s: its head gives LEN %d, C32 %08X, N %d, SLICE %d, K %d; expected %d, %08X, %d, %d, %d"
             % (where, length, c32, count, slice_len, index, len(data), crc32(data), n, RECOVERY_SLICE, k))
        return
    if not (1 <= count <= 250 and count + r <= 256 and slice_len <= length
            and (count - 1) * slice_len < length <= count * slice_len and vlen == 16 + 4 * count + slice_len):
        fail("%s: its head breaks the bounds a reader checks" % where)
        return
    slices = [data[d * slice_len:(d + 1) * slice_len] for d in range(count)]
    table = [int.from_bytes(held[16 + 4 * d:20 + 4 * d], "little") for d in range(count)]
    for d in range(count):
        if table[d] != crc32(slices[d]) or table[d] != vcrcs.get(d + 1):
            fail("%s: CRC table entry %d is %08X; volume %d's bytes have %08X, its trailer says %s"
                 % (where, d, table[d], d + 1, crc32(slices[d]),
                    "%08X" % vcrcs[d + 1] if vcrcs.get(d + 1) is not None else "nothing"))
    recovery = held[16 + 4 * count:]

    def padded(b):
        return b + bytes(slice_len - len(b))

    # Recovery slice r = XOR over d of c(r, d) * data slice d; c(0, d) = 1.
    expected = bytearray(slice_len)
    for d, s in enumerate(slices):
        factor = recovery_factor(k - 1, d)
        if factor != 1:
            fail("c(0, %d) is %02X, not 1" % (d, factor))
        for x, byte in enumerate(padded(s)):
            expected[x] ^= gf_mul(factor, byte)
    if recovery != bytes(expected):
        fail("%s: its slice is not the XOR of the data volumes' slices, zero-padded" % where)
    # Each data volume lost in turn: its slice is the recovery slice with the
    # others taken out, cut to its length and checked against the table.
    for lost in range(count):
        rebuilt = bytearray(recovery)
        for d, s in enumerate(slices):
            if d != lost:
                for x, byte in enumerate(padded(s)):
                    rebuilt[x] ^= gf_mul(recovery_factor(k - 1, d), byte)
        inverse = gf_inverse(recovery_factor(k - 1, lost))
        rebuilt = bytes(gf_mul(inverse, byte) for byte in rebuilt)
        rebuilt = rebuilt[:length - (count - 1) * slice_len] if lost == count - 1 else rebuilt
        if crc32(rebuilt) != table[lost] or rebuilt != slices[lost]:
            fail("%s: volume %d rebuilt from it and the other data volumes is not volume %d" % (where, lost + 1,
                                                                                                 lost + 1))


def worked_example(doc):
    """The lines of the section "## Worked example", blank-only lines as ''."""
    lines = [line if line.strip() else "" for line in doc.split("\n")]
    try:
        start = lines.index("## Worked example")
    except ValueError:
        fail("the document has no section '## Worked example'")
        return []
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def check_printed(section, what, text):
    """text must be one whole indented code block of the section."""
    block = ["    " + line if line else "" for line in text.split("\n")[:-1]]
    for i in range(len(section) - len(block) + 1):
        if section[i:i + len(block)] == block:
            before = section[i - 1] if i > 0 else ""
            after = section[i + len(block)] if i + len(block) < len(section) else ""
            if before == "" and after == "":
                return
    fail("docs/FORMAT.md: the worked example does not print %s verbatim as an indented code block" % what)


def main(argv):
    if len(argv) != 3:
        print("usage: check_example.py FIXTURE_DIR FORMAT_MD", file=sys.stderr)
        return 2
    fixture, format_md = argv[1], argv[2]

    if crc16_genibus(b"123456789") != 0xD64E:
        print("check_example: CRC-16/GENIBUS of '123456789' is %04X, not D64E" % crc16_genibus(b"123456789"),
              file=sys.stderr)
        return 1

    def read(name):
        with open(os.path.join(fixture, name), "rb") as f:
            return f.read()

    data = read(NAME)
    if -(-len(data) // SLICE) != VOLUMES:
        fail("%s: %d bytes make %d volumes of %d bytes, not %d" % (NAME, len(data), -(-len(data) // SLICE), SLICE,
                                                                   VOLUMES))
    texts = {}
    for k in range(1, VOLUMES + 1):
        raw = read("%s.I%02d" % (NAME, k))
        try:
            texts[k] = raw.decode("ascii")
        except UnicodeDecodeError:
            fail("%s.I%02d: not 7-bit ASCII" % (NAME, k))
            continue
        check_volume(k, data, texts[k])
    extra = sorted(f for f in os.listdir(fixture) if re.fullmatch(re.escape(NAME) + r"\.I(0[4-9]|[1-9]\d)", f))
    if extra:
        fail("the fixture has volumes beyond %d: %s" % (VOLUMES, ", ".join(extra)))

    # The set cut with -r 1: three data volumes of RECOVERY_SLICE bytes, then
    # hello.txt.R01.
    if -(-len(data) // RECOVERY_SLICE) != VOLUMES:
        fail("%s: %d bytes make %d volumes of %d bytes with -r 1, not %d"
             % (NAME, len(data), -(-len(data) // RECOVERY_SLICE), RECOVERY_SLICE, VOLUMES))
    recovery_names = ["%s.I%02d" % (NAME, k) for k in range(1, VOLUMES + 1)] + ["%s.R01" % NAME]
    present = sorted(os.listdir(os.path.join(fixture, RECOVERY_DIR)))
    if present != sorted(recovery_names):
        fail("%s/ holds %s, expected %s" % (RECOVERY_DIR, ", ".join(present), ", ".join(recovery_names)))
    vcrcs = {}
    for k in range(1, VOLUMES + 1):
        try:
            text = read(os.path.join(RECOVERY_DIR, "%s.I%02d" % (NAME, k))).decode("ascii")
        except (OSError, UnicodeDecodeError) as e:
            fail("%s/%s.I%02d: %s" % (RECOVERY_DIR, NAME, k, e))
            continue
        vcrcs[k] = check_volume(k, data, text, RECOVERY_SLICE, RECOVERY_DIR + "/")
    recovery_text = None
    try:
        recovery_text = read(os.path.join(RECOVERY_DIR, NAME + ".R01")).decode("ascii")
        check_recovery(data, recovery_text, vcrcs)
    except (OSError, UnicodeDecodeError) as e:
        fail("%s/%s.R01: %s" % (RECOVERY_DIR, NAME, e))

    with open(format_md, "rb") as f:
        section = worked_example(f.read().decode("utf-8"))
    if section:
        try:
            check_printed(section, NAME, data.decode("ascii"))
        except UnicodeDecodeError:
            fail("%s: not 7-bit ASCII text" % NAME)
        for k, text in texts.items():
            check_printed(section, "%s.I%02d" % (NAME, k), text)
        check_marked_example(section, texts)
        if recovery_text is not None:
            check_printed(section, "%s.R01" % NAME, recovery_text)

    if errors:
        for message in errors:
            print("check_example: " + message, file=sys.stderr)
        print("check_example: %d mismatch(es)" % len(errors), file=sys.stderr)
        return 1
    print("check_example: %s (%d bytes, CRC-16 %04X, CRC-32 %08X), its %d volumes and its set with a recovery"
          " volume agree with %s" % (NAME, len(data), crc16_genibus(data), crc32(data), VOLUMES, format_md))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
