#!/usr/bin/env bash
# Builds everything and runs every test of every lane, installing what is
# missing: Linux (with io_uring, and again with plain system calls), Linux
# with AddressSanitizer and UndefinedBehaviorSanitizer, Windows (cross-built
# with mingw-w64, run under Wine), the fuzz targets for a few seconds each,
# and the formatting check.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
"$root/scripts/deps.sh" test
jobs=$(nproc)
lane() { printf '\n==== %s ====\n' "$*"; }

lane "format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

lane "linux"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON -DTARVEX_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

lane "linux, plain system calls (no io_uring): the end-to-end tests"
cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON -DTARVEX_IO_URING=OFF
cmake --build build-plain -j "$jobs" --target tarvex test_e2e test_app test_filesystem
ctest --test-dir build-plain --output-on-failure -j "$jobs" -R '^(e2e|app|filesystem)$'

lane "linux, address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_TESTS=ON -DTARVEX_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

lane "windows under wine"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh"
cmake --build build-win -j "$jobs"
export WINEPREFIX="$root/build-win/wineprefix"
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
ctest --test-dir build-win --output-on-failure -j "$jobs"
WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true

lane "packages: the .deb and the Windows zip, installed and run"
TARVEX_BUILD="$root/build" TARVEX_BUILD_WIN="$root/build-win" "$root/scripts/package.sh" "$root/build-packages"
"$root/tests/packaging/packages.sh" "$root/build-packages"
WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true

lane "fuzz targets"
"$root/scripts/fuzz.sh" 5

printf '\nall lanes passed\n'
