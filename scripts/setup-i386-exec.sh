#!/usr/bin/env bash
# Makes 32-bit x86 programs runnable: natively when the kernel can, else through qemu's user-mode emulator.
# The linux-x86 tests and wine's 32-bit loader need it. Idempotent.
set -euo pipefail

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
echo 'int main(void){return 0;}' > "$probe_dir/probe.c"
gcc -m32 "$probe_dir/probe.c" -o "$probe_dir/probe" 2>/dev/null || { echo "gcc -m32 is missing" >&2; exit 1; }
if "$probe_dir/probe" 2>/dev/null; then
  exit 0
fi

echo "this kernel does not run 32-bit programs: registering qemu-i386 as their loader"
if ! command -v qemu-i386-static >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-user-static
fi
if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]]; then
  # ELF, 32-bit, little-endian, executable or shared object, machine i386.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    > /proc/sys/fs/binfmt_misc/register
fi
"$probe_dir/probe" || { echo "32-bit programs still do not run" >&2; exit 1; }
