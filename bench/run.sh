#!/usr/bin/env bash
# Times `tarvex list -r` over a corpus of small images of every supported
# format and variant, side by side in one run with a warm cache, against:
#   - exiftool -fast2 (one process for the whole tree),
#   - ImageMagick identify -ping,
#   - the npm package image-size reading every file in one Node process,
#   - the floor: bench/floor.cpp, which only opens each file and reads its
#     first 4 KiB on as many threads as tarvex uses.
# Every time is printed as a ratio to tarvex's. Then the peak memory of
# tarvex over one folder of MEM_FILES files.
#
#   bench/run.sh [N]            N files in the corpus (default 20000)
#
# Environment: BUILD_DIR (default build-bench), REPEAT (best of, default 3;
# exiftool and identify run once), MEM_FILES (default 100000; 0 skips),
# SKIP_SLOW=1 leaves out exiftool and identify.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-20000}
build=${BUILD_DIR:-$root/build-bench}
repeat=${REPEAT:-3}
memFiles=${MEM_FILES:-100000}

need=()
command -v convert >/dev/null || need+=(imagemagick)
command -v cwebp >/dev/null || need+=(webp)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
[ -x /usr/bin/time ] || need+=(time)
command -v bc >/dev/null || need+=(bc)
command -v npm >/dev/null || need+=(npm)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

echo "building tarvex (Release) in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF >/dev/null
cmake --build "$build" --target tarvex >/dev/null
tarvex=$build/tarvex

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tarvex runs max(8, 4 x hardware threads) workers, at most 64; so does the floor.
threads=$((4 * $(nproc)))
[ "$threads" -lt 8 ] && threads=8
[ "$threads" -gt 64 ] && threads=64
g++ -O2 -std=c++20 -pthread "$root/bench/floor.cpp" -o "$work/floor"

# image-size from the npm registry, installed beside this script.
nodeDir=$root/bench/node
if [ ! -d "$nodeDir/node_modules/image-size" ]; then
  mkdir -p "$nodeDir"
  printf '*\n' >"$nodeDir/.gitignore"
  (cd "$nodeDir" && npm install --silent --no-audit --no-fund image-size@2 >/dev/null)
fi

echo "making the corpus: $n files" >&2
orig=$work/originals
mkdir -p "$orig"
convert -size 640x480 gradient:red-blue "$orig/base.png"
convert "$orig/base.png" -quality 85 "$orig/baseline.jpg"
convert "$orig/base.png" -interlace Plane "$orig/progressive.jpg"
cp "$orig/baseline.jpg" "$orig/rotated.jpg"
exiftool -q -overwrite_original -Orientation#=6 "$orig/rotated.jpg"
cp "$orig/baseline.jpg" "$orig/mirrored.jpg"
exiftool -q -overwrite_original -Orientation#=2 "$orig/mirrored.jpg"
convert -size 320x200 gradient:black-white -colorspace Gray "$orig/grey.png"
convert "$orig/base.png" PNG8:"$orig/palette.png"
convert "$orig/base.png" -interlace PNG "$orig/interlaced.png"
convert -size 128x96 xc:none -fill red -draw 'circle 64,48 64,10' "$orig/alpha.png"
convert -size 300x150 gradient:green-yellow "$orig/anim.gif"
convert "$orig/base.png" BMP3:"$orig/v3.bmp"
convert "$orig/grey.png" BMP:"$orig/v5.bmp"
convert "$orig/base.png" -endian LSB -compress lzw "$orig/little.tif"
convert "$orig/grey.png" -endian MSB "$orig/big.tif"
cwebp -quiet -q 80 "$orig/base.png" -o "$orig/lossy.webp"
cwebp -quiet -lossless "$orig/grey.png" -o "$orig/lossless.webp"
cwebp -quiet -q 80 "$orig/alpha.png" -o "$orig/extended.webp"
convert "$orig/base.png" "$orig/layers.psd"
python3 - "$orig" "$work/corpus" "$n" <<'PY'
import os, shutil, sys
orig, corpus, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.listdir(orig))
for d in range(10):
    os.makedirs(os.path.join(corpus, "d%d" % d), exist_ok=True)
data = [(name, open(os.path.join(orig, name), "rb").read()) for name in names]
for i in range(n):
    name, payload = data[i % len(data)]
    stem, ext = os.path.splitext(name)
    with open(os.path.join(corpus, "d%d" % (i % 10), "%s-%06d%s" % (stem, i, ext)), "wb") as f:
        f.write(payload)
PY
corpus=$work/corpus

now() { date +%s.%N; }
# Best wall time of $1 runs of the remaining command, in seconds.
best() {
  local runs=$1 best="" start end t
  shift
  for _ in $(seq 1 "$runs"); do
    start=$(now)
    "$@" >/dev/null 2>&1 || true
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

lines=$("$tarvex" list -r "$corpus" 2>/dev/null | wc -l)
errors=$("$tarvex" list -r "$corpus" 2>&1 >/dev/null | wc -l)
echo "tarvex measured $lines of $n files ($errors error lines)" >&2
"$work/floor" "$threads" "$corpus" >/dev/null  # warm the cache

cat >"$work/sizes.mjs" <<'JS'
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
await Promise.all(files.map((f) => imageSizeFromFile(f).then(() => ok++, () => {})));
console.log(`${ok} of ${files.length}`);
JS
cp "$work/sizes.mjs" "$nodeDir/sizes.mjs"

declare -A times
times[tarvex]=$(best "$repeat" "$tarvex" list -r "$corpus")
times[floor]=$(best "$repeat" "$work/floor" "$threads" "$corpus")
times[image-size]=$(best "$repeat" node "$nodeDir/sizes.mjs" "$corpus")
if [ "${SKIP_SLOW:-0}" != 1 ]; then
  times[exiftool]=$(best 1 exiftool -fast2 -r -s3 -ImageWidth -ImageHeight "$corpus")
  times[identify]=$(best 1 sh -c "find '$corpus' -type f -print0 | xargs -0 identify -ping")
fi
rm -f "$nodeDir/sizes.mjs"

echo
echo "corpus: $n files ($(ls "$orig" | wc -l) originals), $threads threads, best of $repeat"
printf '%-12s %10s %14s\n' tool seconds "time / tarvex"
for tool in tarvex floor image-size exiftool identify; do
  [ -n "${times[$tool]:-}" ] || continue
  printf '%-12s %10.3f %14.2f\n' "$tool" "${times[$tool]}" "$(echo "${times[$tool]} / ${times[tarvex]}" | bc -l)"
done
printf 'tarvex / floor: %.2f (target at most 1.5)\n' "$(echo "${times[tarvex]} / ${times[floor]}" | bc -l)"

if [ "$memFiles" -gt 0 ]; then
  echo "making one folder of $memFiles files" >&2
  python3 - "$orig/grey.png" "$work/many" "$memFiles" <<'PY'
import os, sys
src, dest, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(dest)
payload = open(src, "rb").read()
for i in range(n):
    with open(os.path.join(dest, "img-%07d.png" % i), "wb") as f:
        f.write(payload)
PY
  rss=$(/usr/bin/time -v "$tarvex" list "$work/many" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  printf 'peak memory of tarvex list over %d files: %.1f MiB (target under 64 MiB)\n' "$memFiles" "$(echo "$rss / 1024" | bc -l)"
fi
