#!/usr/bin/env bash
# Installs with apt-get the Debian packages that a task needs and that are
# missing: "run" (build the program) or "test" (every test lane). The arm64
# lane's libraries come from Debian's arm64 architecture (multiarch), which
# this adds to dpkg's architectures when it is missing.
set -euo pipefail
need=(cmake ninja-build make g++ nlohmann-json3-dev liburing-dev)
if [ "${1:-run}" = test ]; then
  need+=(libgtest-dev libgmock-dev googletest libbenchmark-dev
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
    g++-aarch64-linux-gnu qemu-user-static
    libstdc++6:arm64 liburing-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
    clang-16 libclang-rt-16-dev clang-format
    imagemagick webp libimage-exiftool-perl ffmpeg mediainfo jq
    dpkg-dev lintian zip unzip man-db groff-base mandoc bash-completion zsh fish tmux pkgconf
    wixl msitools unicode-data)
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
    ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
