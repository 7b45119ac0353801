#!/bin/sh
# probe32.sh: whether this machine runs 32-bit x86 programs, which 32-bit
# wine (and so every test of the 32-bit Windows build) needs.  Assembles a
# static 32-bit program that only exits, and runs it.  When the kernel does
# not run it (one without IA-32 emulation answers "Exec format error"),
# prints one line with the kernel's answer and exits 1.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '.globl _start\n_start:\n  movl $1, %%eax\n  xorl %%ebx, %%ebx\n  int $0x80\n' |
  as --32 -o "$work/probe.o" -
ld -m elf_i386 -o "$work/probe" "$work/probe.o"
answer=$(python3 -c '
import subprocess, sys
try:
    status = subprocess.run([sys.argv[1]]).returncode
    print("exit status %d" % status if status >= 0 else "signal %d" % -status)
except OSError as error:
    print(error.strerror)
' "$work/probe")
if [ "$answer" != "exit status 0" ]; then
  echo "this machine cannot run 32-bit x86 programs, which 32-bit wine needs: the kernel answers a 32-bit probe with \"$answer\" (it needs IA-32 emulation: CONFIG_IA32_EMULATION, and no ia32_emulation=0 on its command line)"
  exit 1
fi
