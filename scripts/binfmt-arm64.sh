#!/usr/bin/env bash
# Lets the kernel run arm64 Linux programs through qemu-user, so that a
# program of the arm64 build can start another one (the end-to-end tests start
# tarvex, tarvex starts the stub video tool): mounts binfmt_misc when it is not
# mounted and registers Debian's qemu-aarch64 entry (qemu-user-static,
# /usr/lib/binfmt.d/qemu-aarch64.conf) when it is not registered. The F flag
# opens the emulator now, so the entry works in every mount namespace.
# Needs root the first time after boot; does nothing once the entry is there.
set -euo pipefail
dir=/proc/sys/fs/binfmt_misc
conf=/usr/lib/binfmt.d/qemu-aarch64.conf
if [ -e "$dir/qemu-aarch64" ]; then
  exit 0
fi
if [ ! -e "$dir/register" ]; then
  mount -t binfmt_misc binfmt_misc "$dir"
fi
if [ ! -e "$dir/qemu-aarch64" ]; then
  if [ ! -f "$conf" ]; then
    echo "binfmt-arm64.sh: $conf is missing (Debian: qemu-user-static)" >&2
    exit 1
  fi
  grep -v '^#' "$conf" | head -1 >"$dir/register"
fi
grep -qx enabled "$dir/qemu-aarch64" || {
  echo "binfmt-arm64.sh: the qemu-aarch64 entry is not enabled" >&2
  exit 1
}
