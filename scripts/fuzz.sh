#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cpp) with clang-16, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for the given number of seconds
# (default 5) from the seed files in fuzz/corpus. Findings go to
# build-fuzz/artifacts/; the corpus each run grows stays in build-fuzz/corpus/.
#
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
shift || true
build=${TARVEX_FUZZ_BUILD:-$root/build-fuzz}

# clang 14 cannot parse libstdc++ 12's <expected>; clang 16 can once told
# that concepts are complete.
for cxx in clang++-16 clang++; do
  if command -v "$cxx" >/dev/null 2>&1; then break; fi
done
cc=${cxx/clang++/clang}

# Two runs of this script at once share the build folder: one builds at a time.
mkdir -p "$build"
exec 9>"$build/.fuzz-build.lock"
flock 9

# The fuzz targets link the test-support library (in-memory files), which
# exists only in a configuration with tests; only the fuzz targets are built.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTARVEX_FUZZ=ON -DTARVEX_TESTS=ON -DTARVEX_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
cmake --build "$build" -j "${TARVEX_JOBS:-2}" --target "${targets[@]}"
flock -u 9

mkdir -p "$build/artifacts"
failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$root"/fuzz/corpus/* "$corpus"/ 2>/dev/null || true
  log="$build/$target.log"
  printf '%-16s %4ss ... ' "$target" "$seconds"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "ok ($runs runs, $cov)"
  else
    echo "FAILED (see $log)"
    tail -n 40 "$log"
    failed=1
  fi
done
exit "$failed"
