#!/usr/bin/env bash
# Builds everything and runs every test of every lane, installing what is
# missing: Linux (with io_uring, again with plain system calls, and again with
# only the portable POSIX forms), Linux with AddressSanitizer and
# UndefinedBehaviorSanitizer, Linux on arm64 (cross-built, run under
# qemu-user), Windows (cross-built with mingw-w64, run under Wine), the
# packages, the fuzz targets for a few seconds each, and the formatting check.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
"$root/scripts/deps.sh" test
jobs=$(nproc)
# Each lane's wall time is printed when the next one starts, and at the end.
lane_name=""
lane_start=$SECONDS
lane_time() { [ -z "$lane_name" ] || printf -- '---- %s: %d s\n' "$lane_name" $((SECONDS - lane_start)); }
lane() {
  lane_time
  lane_name=$*
  lane_start=$SECONDS
  printf '\n==== %s ====\n' "$*"
}
# The generator a build folder was made with (doc/install.md's from-source build
# uses CMake's default), Ninja for a new one.
generator() { sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null | grep . || echo Ninja; }

lane "format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

lane "linux"
cmake -S . -B build -G "$(generator build)" -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON -DTARVEX_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

lane "linux, plain system calls (no io_uring): the end-to-end tests"
cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON -DTARVEX_IO_URING=OFF
cmake --build build-plain -j "$jobs" --target tarvex test_e2e test_app test_filesystem
ctest --test-dir build-plain --output-on-failure -j "$jobs" -R '^(e2e|app|filesystem)\.'

lane "linux, portable POSIX build (the forms a macOS or BSD build uses)"
cmake -S . -B build-portable -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON -DTARVEX_PORTABLE_POSIX=ON
cmake --build build-portable -j "$jobs" --target tarvex test_e2e test_app test_filesystem test_common
ctest --test-dir build-portable --output-on-failure -j "$jobs" -R '^(e2e|app|filesystem|common)\.'

lane "linux, address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_TESTS=ON -DTARVEX_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# One test program at a time: each tool run forks the sanitized test process
# (its keeper) and starts a sanitized stub, and with the end-to-end
# tests beside them on two cores a run of the detector's twelve at once has
# gone past its 5 s deadline. The runs at the lowest open-file limits are
# left out here: the sanitizers' own checks need descriptors
# (UndefinedBehaviorSanitizer probes whether a vtable is readable through a
# pipe), and where none is free they report a valid object as one with an
# invalid vptr. So is the run under a process limit that leaves tarvex no
# thread beside its own, where LeakSanitizer's check at the end needs one.
# The other lanes run them.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j 1 \
  -E '^e2e\.LimitsE2eTest\.(AtFiveOpenFilesEveryImageIsCopiedAndMoved|BelowFiveOpenFilesEachCopyGivesItsLineAndWritesNothing|VideosAtTheLowestLimits|VideosUnderAProcessLimitThatFitsOneToolRun)$'

lane "linux arm64 under qemu-user: unit and end-to-end tests"
# The tests start arm64 programs (tarvex, the stub tool) through the kernel.
"$root/scripts/binfmt-arm64.sh"
cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
cmake --build build-arm64 -j "$jobs"
qemu-aarch64-static build-arm64/tarvex --version | grep -qx 'os_arch: linux_arm64'
# qemu-user refuses two Linux calls that arm64 machines offer: io_uring (the
# plain calls serve, as where a kernel refuses it) and
# prctl(PR_SET_CHILD_SUBREAPER), so under it a tool's keeper cannot adopt the
# tool's session children and daemons. The tests of that run in the x86-64
# lanes; here they are left out. So are the count of tarvex's threads, since
# qemu-user runs a thread of its own beside the program's, and the runs under
# a low open-file limit, which also counts the descriptors qemu-user opens
# for itself (twice such a run hung there, inside the emulator), and under a
# low process limit, which also counts the thread qemu-user runs beside the
# program.
GTEST_FILTER='-KeeperLinuxTest.*:ExecPosixTest.ADeadlineTakesOnlyItsOwnRunsProcesses:ExecPosixTest.AStartRefusedForWantOfProcessesMayBeTriedAgain:ToolTreeE2eTest.NoProcessOfAToolOutlivesItsRun:ToolThreadsE2eTest.*:LimitsE2eTest.*' \
  ctest --test-dir build-arm64 --output-on-failure -j "$jobs"
# The arm64 and the portable builds print the native build's lines.
"$root/scripts/same-lines.sh" build/tarvex build-arm64/tarvex build-portable/tarvex

lane "windows under wine"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh"
cmake --build build-win -j "$jobs"
export WINEPREFIX="$root/build-win/wineprefix"
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
ctest --test-dir build-win --output-on-failure -j "$jobs"
WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true

lane "packages: the two .debs and the Windows zip, installed and run; the install into /usr/local"
TARVEX_BUILD="$root/build" TARVEX_BUILD_WIN="$root/build-win" TARVEX_BUILD_ARM64="$root/build-arm64" \
  "$root/scripts/package.sh" "$root/build-packages"
"$root/tests/packaging/packages.sh" "$root/build-packages"
"$root/tests/packaging/local-install.sh" "$root/build"
WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true

lane "fuzz targets"
"$root/scripts/fuzz.sh" 5

lane_time
printf '\nall lanes passed in %d s\n' "$SECONDS"
