#!/usr/bin/env bash
# Times `tarvex list -r` over a corpus of small images of every supported
# format and variant against the floor and other tools, all in one sitting,
# runs interleaved (each round runs every contender once, in a rotating
# order) and medians reported:
#   - floor, 2 threads, and floor at tarvex's thread count: bench/floor.cpp
#     opens each file, reads its first 4 KiB and closes it, nothing else;
#   - floor with lines: the same plus one line of about 200 bytes per file,
#     one write call under a lock (what one log line per file costs at least);
#   - image-size (npm) as its users drive it: synchronously over a 512 KiB
#     window read from each file, and its own fromFile in bounded batches;
#   - exiftool -fast2 and ImageMagick identify -ping (once each, SKIP_SLOW=1
#     leaves them out).
# Every time is given as a ratio to the 2-thread floor. With the right to drop
# the page cache (root), cold rounds follow: before every run the cache is
# dropped. Then a JPEG of BIG_JPEG_GB GiB of zeros after a valid header
# against `cat` of it, and the peak memory of tarvex over MEM_FILES files in
# folders of 1,000.
#
#   bench/run.sh [N]            N files in the corpus (default 20000)
#
# Environment: BUILD_DIR (default build-bench), TARVEX (a built tarvex to use
# instead of building one), OTHERS ("name=path ..." further tarvex builds run
# beside it, earlier versions for instance), ROUNDS (warm rounds, default 7), COLD_ROUNDS
# (default 3; 0 skips), BIG_JPEG_GB (default 4; 0 skips), MEM_FILES (default
# 100000; 0 skips), SKIP_SLOW=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/corpus.sh"
n=${1:-20000}
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-7}
coldRounds=${COLD_ROUNDS:-3}
bigGB=${BIG_JPEG_GB:-4}
memFiles=${MEM_FILES:-100000}

need=()
command -v convert >/dev/null || need+=(imagemagick)
command -v cwebp >/dev/null || need+=(webp)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
[ -x /usr/bin/time ] || need+=(time)
command -v npm >/dev/null || need+=(npm)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

if [ -n "${TARVEX:-}" ]; then
  tarvex=$TARVEX
else
  echo "building tarvex (Release) in $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF >/dev/null
  cmake --build "$build" --target tarvex >/dev/null
  tarvex=$build/tarvex
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tarvex starts one worker per hardware thread, at least 2 (DefaultWorkers
# in src/app/pool.cpp), and grows up to 16 (kMostWorkers) while they wait
# for the disk; the floor runs with that start and with 16 threads.
threads=$(nproc)
[ "$threads" -lt 2 ] && threads=2
many=16
g++ -O2 -std=c++20 -pthread "$root/bench/floor.cpp" -o "$work/floor"

# image-size from the npm registry, installed beside this script.
nodeDir=$root/bench/node
if [ ! -d "$nodeDir/node_modules/image-size" ]; then
  mkdir -p "$nodeDir"
  printf '*\n' >"$nodeDir/.gitignore"
  (cd "$nodeDir" && npm install --silent --no-audit --no-fund image-size@2 >/dev/null)
fi

echo "making the corpus: $n files" >&2
make_corpus "$work/originals" "$work/corpus" "$n"
orig=$work/originals
corpus=$work/corpus

lines=$("$tarvex" list -r "$corpus" 2>/dev/null | wc -l)
errors=$("$tarvex" list -r "$corpus" 2>&1 >/dev/null | wc -l)
echo "tarvex measured $lines of $n files ($errors error lines)" >&2

# image-size as its users drive it: one Node process, every file read
# synchronously into a 512 KiB window and measured from that; and the
# package's own fromFile, 64 files at a time.
cat >"$nodeDir/sync.mjs" <<'JS'
import { readdirSync, openSync, readSync, closeSync } from "node:fs";
import { join } from "node:path";
import { imageSize } from "image-size";
const window = Buffer.alloc(512 * 1024);
let ok = 0, all = 0;
const walk = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) { walk(p); continue; }
    all++;
    const fd = openSync(p, "r");
    try {
      const n = readSync(fd, window, 0, window.length, 0);
      imageSize(window.subarray(0, n));
      ok++;
    } catch {} finally { closeSync(fd); }
  }
};
walk(process.argv[2]);
console.log(`${ok} of ${all}`);
JS
cat >"$nodeDir/batched.mjs" <<'JS'
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { imageSizeFromFile } from "image-size/fromFile";
const files = [];
const walk = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p); else files.push(p);
  }
};
walk(process.argv[2]);
let ok = 0;
for (let i = 0; i < files.length; i += 64) {
  await Promise.all(files.slice(i, i + 64).map((f) => imageSizeFromFile(f).then(() => ok++, () => {})));
}
console.log(`${ok} of ${files.length}`);
JS

canDrop=0
if [ "$coldRounds" -gt 0 ] && [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
  canDrop=1
fi

# name<TAB>command, one contender a line; warm ones, then the cold subset.
others() {
  local entry
  for entry in ${OTHERS:-}; do
    printf 'tarvex list -r (%s)\t%s list -r %s\n' "${entry%%=*}" "${entry#*=}" "$corpus"
  done
}
floors() {
  printf 'floor, 2 threads\t%s 2 %s\n' "$work/floor" "$corpus"
  if [ "$threads" != 2 ]; then
    printf 'floor, %d threads\t%s %d %s\n' "$threads" "$work/floor" "$threads" "$corpus"
  fi
  printf 'floor, %d threads\t%s %d %s\n' "$many" "$work/floor" "$many" "$corpus"
}
{
  floors
  printf 'floor with lines, %d threads\t%s %d --lines %s\n' "$threads" "$work/floor" "$threads" "$corpus"
  printf 'tarvex list -r\t%s list -r %s\n' "$tarvex" "$corpus"
  others
  printf 'image-size, sync over 512 KiB\tnode %s %s\n' "$nodeDir/sync.mjs" "$corpus"
  printf 'image-size, fromFile 64 at a time\tnode %s %s\n' "$nodeDir/batched.mjs" "$corpus"
} >"$work/warm.tsv"
{
  floors
  printf 'tarvex list -r\t%s list -r %s\n' "$tarvex" "$corpus"
  others
} >"$work/cold.tsv"

python3 - "$work/warm.tsv" "$work/cold.tsv" "$rounds" "$coldRounds" "$canDrop" "$threads" <<'PY'
import os, statistics, subprocess, sys, time
warmFile, coldFile, rounds, coldRounds, canDrop = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
withLines = f"floor with lines, {sys.argv[6]} threads"

def load(path):
    return [line.rstrip("\n").split("\t", 1) for line in open(path) if line.strip()]

def drop():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")

def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd.split(" "), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def rounds_of(contenders, count, cold):
    times = {name: [] for name, _ in contenders}
    if not cold:
        for _, cmd in contenders:
            run(cmd)  # warm the cache and the binaries
    for r in range(count):
        # Interleaved: every contender once per round, the order rotating.
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        for name, cmd in order:
            if cold:
                drop()
            times[name].append(run(cmd))
    return {name: statistics.median(t) for name, t in times.items()}

warm = rounds_of(load(warmFile), rounds, False)
cold = rounds_of(load(coldFile), coldRounds, True) if canDrop and coldRounds > 0 else {}
base = warm["floor, 2 threads"]
coldBase = cold.get("floor, 2 threads")
print()
print(f"medians of {rounds} interleaved warm rounds" +
      (f" and {coldRounds} cold rounds (page cache dropped before every run)" if cold else "; cold rounds skipped (page cache cannot be dropped here)"))
print()
print("| run | warm s | warm / floor | cold s | cold / floor |")
print("|---|---|---|---|---|")
for name, _ in load(warmFile):
    w = warm[name]
    c = cold.get(name)
    cs = f"{c:.3f} | {c / coldBase:.2f}" if c is not None else "— | —"
    print(f"| {name} | {w:.3f} | {w / base:.2f} | {cs} |")
t = warm["tarvex list -r"]
print()
print(f"tarvex / floor with lines (warm): {t / warm[withLines]:.2f} (goal at most 1.15)")
if cold:
    print(f"tarvex / floor, 2 threads (cold): {cold['tarvex list -r'] / coldBase:.2f} (goal at most 0.6)")
for name in ("image-size, sync over 512 KiB", "image-size, fromFile 64 at a time"):
    print(f"{name} / tarvex (warm): {warm[name] / t:.2f}")
PY
rm -f "$nodeDir/sync.mjs" "$nodeDir/batched.mjs"

now() { date +%s.%N; }
once() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  python3 -c "print(f'{$end - $start:.3f}')"
}

if [ "${SKIP_SLOW:-0}" != 1 ]; then
  echo
  echo "exiftool -fast2 -r: $(once exiftool -fast2 -r -s3 -ImageWidth -ImageHeight "$corpus") s"
  echo "identify -ping: $(once sh -c "find '$corpus' -type f -print0 | xargs -0 identify -ping") s"
fi

if [ "$bigGB" -gt 0 ]; then
  # A valid JPEG header with its frame, then zeros (a sparse file): the EXIF
  # step scans all of it for an APP1 marker.
  big=$work/big.jpg
  head -c 4096 "$orig/baseline.jpg" >"$big"
  truncate -s "${bigGB}G" "$big"
  cat "$big" >/dev/null
  echo
  echo "a JPEG of $bigGB GiB of zeros after its header: tarvex $(once "$tarvex" list "$big") s, cat $(once cat "$big") s"
  rm -f "$big"
fi

if [ "$memFiles" -gt 0 ]; then
  echo "making $memFiles files in folders of 1,000" >&2
  python3 - "$orig/grey.png" "$work/many" "$memFiles" <<'PY'
import os, sys
src, dest, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
payload = open(src, "rb").read()
for i in range(n):
    d = os.path.join(dest, "f%04d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d)
    with open(os.path.join(d, "img-%07d.png" % i), "wb") as f:
        f.write(payload)
PY
  rss=$(/usr/bin/time -v "$tarvex" list -r "$work/many" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  echo
  printf 'peak memory of tarvex list -r over %d files in folders of 1,000: %.1f MiB\n' "$memFiles" "$(python3 -c "print($rss / 1024)")"
fi
echo
echo "machine: $(nproc) hardware threads, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr), load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
