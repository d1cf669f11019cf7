#!/usr/bin/env bash
# Measures 200 small videos with ffprobe through `tarvex list` and compares
# the wall time with one ffprobe run × 200 / cores (the ideal when the runs
# spread perfectly over the processors).
#
#   bench/video.sh [build folder] [count]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-200}
tarvex=$build/tarvex
[ -x "$tarvex" ] || { echo "no tarvex in $build" >&2; exit 1; }
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/videos" "$work/bin"
ln -s "$(command -v ffprobe)" "$work/bin/ffprobe"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v mpeg4 "$work/sample.mp4"
for i in $(seq 1 "$count"); do cp "$work/sample.mp4" "$work/videos/clip$i.mp4"; done

now() { date +%s.%N; }
cores=$(nproc)

# One ffprobe run, as tarvex makes it (median of five).
singles=()
for _ in 1 2 3 4 5; do
  start=$(now)
  ffprobe -v quiet -of flat=s=_ -select_streams v:0 -show_entries stream=height,width \
    "$work/sample.mp4" >/dev/null
  singles+=("$(echo "$(now) - $start" | bc -l)")
done
single=$(printf '%s\n' "${singles[@]}" | sort -n | sed -n 3p)

start=$(now)
PATH="$work/bin" "$tarvex" list --json "$work/videos" >"$work/out.txt" 2>"$work/err.txt" || true
total=$(echo "$(now) - $start" | bc -l)

measured=$(grep -c '"level":"info"' "$work/out.txt" || true)
failed=$(grep -c '"level":"error"' "$work/err.txt" || true)
ideal=$(echo "$single * $count / $cores" | bc -l)
printf 'cores                        %d\n' "$cores"
printf 'one ffprobe run (median)     %.3f s\n' "$single"
printf 'ideal: run x %d / cores     %.2f s\n' "$count" "$ideal"
printf 'tarvex list on %d videos    %.2f s  (%.2f x ideal)\n' "$count" "$total" \
  "$(echo "$total / $ideal" | bc -l)"
printf 'measured %d, failed %d\n' "$measured" "$failed"
if [ "$failed" -gt 0 ]; then
  sed -e 's/.*"msg":"\([^"]*\)".*/\1/' "$work/err.txt" | sort | uniq -c
fi
