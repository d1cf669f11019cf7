#!/usr/bin/env bash
# Installs with apt-get the Debian packages that a task needs and that are
# missing: "run" (build the program) or "test" (every test lane).
set -euo pipefail
need=(cmake ninja-build g++ nlohmann-json3-dev liburing-dev)
if [ "${1:-run}" = test ]; then
  need+=(libgtest-dev libgmock-dev googletest libbenchmark-dev
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
    clang-16 libclang-rt-16-dev clang-format
    imagemagick webp libimage-exiftool-perl ffmpeg mediainfo
    dpkg-dev lintian zip unzip man-db groff-base mandoc bash-completion zsh fish pkgconf)
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
