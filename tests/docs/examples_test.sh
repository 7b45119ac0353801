#!/usr/bin/env bash
# examples_test.sh BIN SOURCE: runs every example command of the README's
# "Using it" block and of the manual pages' EXAMPLES, word for word, with
# the programs of BIN first in PATH, each in a directory of its own that
# holds what the example starts from, at the size its text gives or
# implies (a photo of 2 MB, "a 3 MB file", a directory whose tar needs
# more than 99 volumes), and checks that it does what the text says.
# Every command the texts show must have a case here, and every case must
# be shown in a text, so that an example changed in one place is checked.
set -euo pipefail
bin=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "examples test: $*" >&2; exit 1; }
# The build tree's encoder is found by the library search, as an installed
# one is wherever the programs are called from.
export PATH=$bin:$PATH LD_LIBRARY_PATH=$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} TMPDIR=$work/tmp
mkdir "$work/tmp" "$work/files"
files=$work/files

# The commands as the texts show them.  README: the indented lines of the
# "Using it" block, less their comments.  Manual pages: the .B line after
# each .TP of EXAMPLES, with the roff escapes undone.
{
  sed -n '/^## Using it$/,/^[^ #]/p' "$source/README.md" | sed -nE 's/^    (.*[^ ]) +# .*$/\1/p; t; s/^    (.*[^ ])$/\1/p'
  for page in "$source"/man/*.1; do
    sed -n '/^\.SH EXAMPLES$/,/^\.SH /p' "$page" | sed -n '/^\.TP$/{n;p}' |
      sed -E 's/^\.B +//; s/^"(.*)"$/\1/; s/\\-/-/g'
  done
} | sort -u >"$work/shown"

# random_file NAME BYTES
random_file() { head -c "$2" /dev/urandom >"$1"; }

# A file of LENGTH bytes whose CRC-32 is CRC (hexadecimal): random bytes
# and four chosen to reach it.
file_with_crc() {
  python3 - "$1" "$2" "$3" <<'PYTHON'
import os, sys, zlib
name, length, wanted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
table = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    table.append(c)
top = {entry >> 24: index for index, entry in enumerate(table)}
body = os.urandom(length - 4)
register = zlib.crc32(body) ^ 0xFFFFFFFF
goal = wanted ^ 0xFFFFFFFF
for _ in range(4):  # run the last four steps backwards
    index = top[goal >> 24]
    goal = ((goal ^ table[index]) << 8 | index) & 0xFFFFFFFF
data = body + (goal ^ register).to_bytes(4, "little")
assert zlib.crc32(data) == wanted and len(data) == length
open(name, "wb").write(data)
PYTHON
}

# mail FILE VOLUME...: each volume as a message's plain text body, with an
# mbox "From " line when FILE ends in .mbox; one message a file otherwise.
message() {
  printf 'From: sender@example.org\nTo: you@example.org\nSubject: %s\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n' \
    "$(basename "$1")"
  cat "$1"
  echo
}
mailbox() {
  local box=$1 volume
  shift
  for volume; do
    echo "From sender@example.org Tue Dec 15 12:00:00 2026"
    message "$volume"
  done >"$box"
}

# What the examples start from, made once.
random_file "$files/photo.jpg" 2000000
(cd "$files" && tolvex -n photo.jpg >/dev/null)
mkdir "$files/photo-volumes"
mv "$files"/photo.jpg.[IJK]* "$files/photo-volumes/"
mkdir -p "$files/dir/sub"
random_file "$files/dir/a.bin" 2500000
random_file "$files/dir/sub/b.bin" 1000000
echo "a line of text" >"$files/dir/sub/notes.txt"
(cd "$files" && tar c dir | tolvex -n -o backup.tar - >/dev/null)
mkdir "$files/backup-volumes"
mv "$files"/backup.tar.[IJK]* "$files/backup-volumes/"
[ -f "$files/backup-volumes/backup.tar.J00" ] || fail "the tar of the example directory needs fewer than 100 volumes"

# copy_photo_volumes DIR
copy_photo_volumes() { cp "$files"/photo-volumes/* "$1/"; }

# Each shown command: the directory it runs in is prepared by prepare_CASE,
# the command runs there by bash, and check_CASE looks at what it left
# (its exit status in $status, its output in out and err).
declare -A case_of=(
  ["tolvex -n photo.jpg"]=cut_photo
  ["tolvex -n --sha256 photo.jpg"]=cut_photo_sha256
  ["tolvex -s -m 1000 -o pack photos.zip"]=cut_pack
  ["tolvex -n -o sent/ photo.jpg"]=cut_into_directory
  ["tar c dir | tolvex -n -o backup.tar -"]=cut_tar
  ["tolvex -n -- --help"]=cut_dashes
  ["tolvex-join photo.jpg.I01"]=join_photo
  ["tolvex-join --sha256 photo.jpg.I01"]=join_photo_sha256
  ["tolvex-join -o out.bin x.I01"]=join_other_name
  ["cat backup.tar.[IJK][0-9][0-9] | tolvex-join -o - - | tar x"]=join_stdin_tar
  ["tolvex-join --check photo.jpg.I01"]=join_check
  ["tolvex-join --list photo.jpg.I01"]=join_list
  ["tolvex-join -q photo.jpg.I01"]=join_quiet
  ["tolvex-join -fq --output=photo-copy.jpg photo.jpg.I01"]=join_copy_forced
  ["tolvex-join inbox.mbox"]=join_mbox
  ["tolvex-join saved/*.eml"]=join_saved
  ["tolvex-join --set 26300:AA14344A inbox.mbox"]=join_set
)

prepare_cut_photo() { cp "$files/photo.jpg" .; }
check_cut_photo() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ -f photo.jpg.I01 ] && [ -f photo.jpg.I02 ] || fail "no photo.jpg.I01, photo.jpg.I02 in the current directory"
  mv photo.jpg original.jpg
  tolvex-join -q photo.jpg.I01 && cmp -s original.jpg photo.jpg || fail "the volumes do not join back"
}

# "also prints 'HEX  photo.jpg' as sha256sum does"
prepare_cut_photo_sha256() { cp "$files/photo.jpg" .; }
check_cut_photo_sha256() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -qxF "$(sha256sum photo.jpg)" out || fail "no line '$(sha256sum photo.jpg)' in: $(cat out)"
  grep -qxF "sha256 $(sha256sum photo.jpg | cut -d' ' -f1) $(sed -n 's/^sha256 [0-9a-f]* //p' photo.jpg.I01)" \
    photo.jpg.I01 || fail "photo.jpg.I01 carries no digest line of the file's SHA-256"
}

# "a 3 MB file: ... pack.I01 ... pack.I45"
prepare_cut_pack() { random_file photos.zip 3000000; }
check_cut_pack() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ "$(ls pack.* | sort | sed -n '1p;$p' | tr '\n' ' ')" = "pack.I01 pack.I45 " ] || fail "made $(ls pack.* | tr '\n' ' ')"
  mv photos.zip original.zip
  tolvex-join -q -o photos.zip pack.I01 && cmp -s original.zip photos.zip || fail "the volumes do not join back"
}

# "sent/photo.jpg.I01 ..."
prepare_cut_into_directory() { cp "$files/photo.jpg" . && mkdir sent; }
check_cut_into_directory() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ -f sent/photo.jpg.I01 ] && [ -f sent/photo.jpg.I02 ] || fail "no sent/photo.jpg.I01, sent/photo.jpg.I02"
  [ -z "$(ls -A . | grep -v -x -e sent -e photo.jpg -e out -e err)" ] || fail "volumes outside sent/: $(ls -A)"
  tolvex-join -q -o back.jpg sent/photo.jpg.I01 && cmp -s photo.jpg back.jpg || fail "the volumes do not join back"
}

# "then tolvex-join backup.tar.I01"
prepare_cut_tar() { cp -r "$files/dir" .; }
check_cut_tar() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ -f backup.tar.I01 ] && [ -f backup.tar.J00 ] || fail "no backup.tar.I01 ... backup.tar.J00"
  tolvex-join -q backup.tar.I01 || fail "tolvex-join backup.tar.I01 failed"
  mkdir restored && tar xf backup.tar -C restored && diff -r "$files/dir" restored/dir || fail "the tar came back changed"
}

prepare_cut_dashes() { random_file ./--help 100000; }
check_cut_dashes() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ -f ./--help.I01 ] && [ -f ./--help.I02 ] || fail "no --help.I01, --help.I02"
  grep -q '^usage' out && fail "the usage was printed" || true
}

prepare_join_photo() { copy_photo_volumes .; }
check_join_photo() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  cmp -s "$files/photo.jpg" photo.jpg || fail "photo.jpg not restored"
}

# "also prints 'HEX  photo.jpg', to compare with the sender's"
prepare_join_photo_sha256() { copy_photo_volumes .; }
check_join_photo_sha256() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  cmp -s "$files/photo.jpg" photo.jpg || fail "photo.jpg not restored"
  grep -qxF "$(cd "$files" && sha256sum photo.jpg)" out || fail "no line '$(cd "$files" && sha256sum photo.jpg)' in: $(cat out)"
}

# "when the stored name is refused (exit 3)": a name that is no plain text.
prepare_join_other_name() {
  local refused=0 name
  name=$(printf 'bad\377name')
  random_file "$name" 100000
  tolvex -n -o x "$name" >/dev/null
  mv "$name" "$work/other-name.bin"
  tolvex-join -q x.I01 2>/dev/null || refused=$?
  [ "$refused" -eq 3 ] || fail "without -o the join ended with $refused, not 3"
}
check_join_other_name() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  cmp -s "$work/other-name.bin" out.bin || fail "out.bin not restored"
}

prepare_join_stdin_tar() { cp "$files"/backup-volumes/* .; }
check_join_stdin_tar() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  diff -r "$files/dir" dir || fail "the directory came back changed"
}

prepare_join_check() { copy_photo_volumes .; }
check_join_check() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ ! -e photo.jpg ] || fail "--check wrote photo.jpg"
  rm photo.jpg.I02
  tolvex-join --check -q photo.jpg.I01 2>/dev/null && fail "--check passed with a volume missing" || true
}

prepare_join_list() { copy_photo_volumes .; }
check_join_list() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -q 'photo.jpg.I02' out && grep -qw complete out || fail "--list tells no volume: $(cat out)"
  [ ! -e photo.jpg ] || fail "--list wrote photo.jpg"
}

prepare_join_quiet() { copy_photo_volumes .; }
check_join_quiet() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ ! -s out ] && [ ! -s err ] || fail "-q said: $(cat out err)"
  cmp -s "$files/photo.jpg" photo.jpg || fail "photo.jpg not restored"
}

# "letters grouped, long options": -f replaces a file already there.
prepare_join_copy_forced() { copy_photo_volumes . && echo "an older copy" >photo-copy.jpg; }
check_join_copy_forced() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ ! -s out ] && [ ! -s err ] || fail "-q said: $(cat out err)"
  cmp -s "$files/photo.jpg" photo-copy.jpg || fail "photo-copy.jpg not replaced by the restored file"
}

# "the file whose volumes the mailbox holds", in any order.
prepare_join_mbox() { mailbox inbox.mbox $(ls -r "$files"/photo-volumes/*); }
check_join_mbox() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  cmp -s "$files/photo.jpg" photo.jpg || fail "photo.jpg not restored"
}

# "messages saved one a file, in any order"
prepare_join_saved() {
  mkdir saved
  local volume number=0
  for volume in $(ls "$files"/photo-volumes/* | sort -r); do
    number=$((number + 1))
    message "$volume" >"saved/message-$number.eml"
  done
}
check_join_saved() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  cmp -s "$files/photo.jpg" photo.jpg || fail "photo.jpg not restored"
}

# "of several files, the set --list shows so": a file of 26300 bytes with
# the CRC-32 AA14344A among the photo's volumes.
prepare_join_set() {
  file_with_crc notes.txt 26300 AA14344A
  tolvex -n -m 100 notes.txt >/dev/null
  cp notes.txt "$work/notes-original.txt"
  rm notes.txt
  mailbox inbox.mbox "$files"/photo-volumes/photo.jpg.I0[1-5] notes.txt.I* $(ls "$files"/photo-volumes/* | tail -n +6)
  rm notes.txt.I*
  tolvex-join --list inbox.mbox >list 2>&1 || true
  grep -q '26300:AA14344A' list || fail "--list does not show the set 26300:AA14344A: $(cat list)"
}
check_join_set() {
  [ "$status" -eq 0 ] || fail "exit status $status"
  cmp -s "$work/notes-original.txt" notes.txt || fail "notes.txt not restored"
  [ ! -e photo.jpg ] || fail "the other set was restored too"
}

for command in "${!case_of[@]}"; do echo "$command"; done | sort >"$work/cased"
unshown=$(comm -13 "$work/shown" "$work/cased")
[ -z "$unshown" ] || fail "cases of commands no text shows: $unshown"
uncased=$(comm -23 "$work/shown" "$work/cased")
[ -z "$uncased" ] || fail "examples with no case here: $uncased"

checked=0
while IFS= read -r command; do
  name=${case_of[$command]}
  run=$work/run-$name
  mkdir "$run"
  cd "$run"
  fail() { echo "examples test: $command: $*" >&2; exit 1; }
  "prepare_$name"
  status=0
  bash -c "set -o pipefail; $command" >out 2>err || status=$?
  "check_$name"
  cd "$work"
  checked=$((checked + 1))
  echo "ok: $command"
done <"$work/shown"
echo "$checked examples checked"
