#!/usr/bin/env bash
# Builds the release packages of tarvex:
#   tarvex_VERSION_amd64.deb            Debian 12 and later on amd64, from a staged
#                                       `cmake --install` (Depends by dpkg-shlibdeps)
#   tarvex_VERSION_arm64.deb            the same for arm64, cross-built with
#                                       cmake/aarch64-linux-gnu.cmake
#   tarvex-VERSION-windows-x86_64.zip   tarvex.exe (cross-built with mingw-w64), the
#                                       PowerShell completion, README.md and LICENSE
#   tarvex-VERSION-x64.msi              the same files as a Windows Installer package
#                                       (packaging/make-msi.sh, with wixl and msibuild)
# VERSION is the project version, which CMake reads from src/config/config.json.
#
#   scripts/package.sh [OUTPUT-FOLDER]      (default: build-packages)
#
# Release builds go to build-release, build-release-arm64 and
# build-release-win; TARVEX_BUILD, TARVEX_BUILD_ARM64 and TARVEX_BUILD_WIN name
# other build folders (configured with CMAKE_BUILD_TYPE=Release) to reuse
# instead, as test.sh does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-packages}" && cd "${1:-$root/build-packages}" && pwd)
build=${TARVEX_BUILD:-$root/build-release}
build_arm64=${TARVEX_BUILD_ARM64:-$root/build-release-arm64}
build_win=${TARVEX_BUILD_WIN:-$root/build-release-win}
jobs=$(nproc)

maintainer="tarvex developers <hello@tarvex.dev>"
homepage="https://tarvex.dev"

# Configures (once) and builds the program in a build folder.
build_tarvex() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF "$@"
  else
    cmake -S "$root" -B "$dir" >/dev/null
  fi
  cmake --build "$dir" --target tarvex -j "$jobs"
}

build_tarvex "$build"
build_tarvex "$build_arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
build_tarvex "$build_win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
version=$(cat "$build/version.txt")
for other in "$build_arm64" "$build_win"; do
  if [ "$version" != "$(cat "$other/version.txt")" ]; then
    echo "package.sh: $build is version $version but $other is $(cat "$other/version.txt")" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022

# ---- Debian packages ----
{
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarvex
Upstream-Contact: $maintainer
Source: $homepage

Files: *
Copyright: 2026 the tarvex developers
License: Expat

License: Expat
EOF
  # The permission text of LICENSE, after its copyright line, one blank in
  # front of every line and "." for an empty one.
  sed -n '/^Copyright/,$p' "$root/LICENSE" | tail -n +2 | sed '/./,$!d' |
    sed 's/^$/./; s/^/ /'
} >"$work/copyright"

date=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)
cat >"$work/changelog" <<EOF
tarvex ($version) unstable; urgency=medium

  * Release $version: list, move and copy images and videos to names that carry
    their pixel dimensions; manual page and bash, zsh and fish completions.

 -- $maintainer  $date
EOF
gzip -9n -c "$work/changelog" >"$work/changelog.gz"

# make_deb BUILD-FOLDER ARCHITECTURE STRIP-PROGRAM: stages the build's
# `cmake --install` under /usr and makes tarvex_VERSION_ARCHITECTURE.deb of
# it; prints the package's path.
make_deb() {
  local build=$1 arch=$2 strip=$3
  local stage=$work/deb-$arch
  local doc=$stage/usr/share/doc/tarvex
  DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
  "$strip" --remove-section=.comment --remove-section=.note "$stage/usr/bin/tarvex"
  # The license text goes into the copyright file, where Debian keeps it.
  rm -f "$doc/LICENSE"
  cp "$work/copyright" "$work/changelog.gz" "$doc/"
  gzip -9n "$stage/usr/share/man/man1/tarvex.1"
  # What lintian would flag in texts that tarvex must print as they are.
  install -D -m 0644 "$root/scripts/lintian-overrides" "$stage/usr/share/lintian/overrides/tarvex"

  # dpkg-shlibdeps reads the package's name from a debian/control, and finds
  # the libraries of the package's architecture (arm64: through multiarch).
  local src=$work/src-$arch depends
  mkdir -p "$src/debian"
  printf 'Source: tarvex\n\nPackage: tarvex\nArchitecture: %s\n' "$arch" >"$src/debian/control"
  depends=$(cd "$src" && eval "$(dpkg-architecture -a"$arch" -s 2>/dev/null)" &&
    dpkg-shlibdeps -O -e"$stage/usr/bin/tarvex" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  if [ -z "$depends" ]; then
    echo "package.sh: dpkg-shlibdeps found no dependencies for $arch" >&2
    exit 1
  fi

  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/usr/bin/tarvex"
  local installed_size
  installed_size=$(du -sk --apparent-size "$stage" | cut -f1)

  mkdir -p "$stage/DEBIAN"
  (cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  cat >"$stage/DEBIAN/control" <<EOF
Package: tarvex
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Suggests: ffmpeg | mediainfo | libimage-exiftool-perl
Section: graphics
Priority: optional
Homepage: $homepage
Description: append pixel dimensions of images and videos to file names
 tarvex measures the width and height of images and videos and appends them
 to their file names: holiday.jpg, 4000 by 3000 pixels, becomes
 holiday_4000x3000.jpg. The new name comes from a template; tarvex can list
 the new names, rename the files, or copy them under the new names, for
 single files or whole folder trees. It never replaces an existing file.
 .
 Files are recognised by their content, not their names. JPEG (with its EXIF
 orientation), PNG, GIF, BMP, TIFF, WebP and Photoshop PSD/PSB images are
 measured from their headers; videos through ffprobe, mediainfo or exiftool,
 whichever is installed. Each file gives one log line, as text or as JSON.
EOF
  local deb="$out/tarvex_${version}_$arch.deb"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb"
}

make_deb "$build" amd64 strip
make_deb "$build_arm64" arm64 aarch64-linux-gnu-strip

# ---- Windows zip ----
name="tarvex-$version-windows-x86_64"
cmake --install "$build_win" --prefix "$work/zip/$name" --strip >/dev/null
zip="$out/$name.zip"
rm -f "$zip"
(cd "$work/zip" && zip -q -X -r -9 "$zip" "$name")
echo "$zip"

# ---- Windows Installer package ----
msi="$out/tarvex-$version-x64.msi"
"$root/packaging/make-msi.sh" "$work/zip/$name" "$version" "$msi"
echo "$msi"
