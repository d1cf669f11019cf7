#!/usr/bin/env bash
# What tarvex costs around a video tool: `tarvex list` over videos measured
# by a tool, against xargs -P<cores> running the same tool once per video
# with the arguments tarvex gives it. The tool is a trivial one (a shell
# script that prints a size, standing for ffprobe), or with TOOL=ffprobe the
# installed ffprobe over short videos made by ffmpeg. Rounds interleaved;
# medians of the processor time (user + system, tarvex with its keepers and
# the tools) and of the wall time. Also the most threads tarvex had at once,
# sampled from /proc while it ran (Linux). OTHERS="name=binary ..." adds
# other builds of tarvex to each round.
#
#   [TOOL=ffprobe] [OTHERS=...] bench/tools.sh [tarvex binary] [videos] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarvex=${1:-$root/build/tarvex}
count=${2:-200}
rounds=${3:-9}
[ -x "$tarvex" ] || { echo "no tarvex at $tarvex" >&2; exit 1; }
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/videos"
if [ "${TOOL:-}" = ffprobe ]; then
  ln -s "$(command -v ffprobe)" "$work/bin/ffprobe"
  # Short videos of a few frames, each its own size.
  ffmpeg -v quiet -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 "$work/clip.mkv"
  for i in $(seq 1 "$count"); do cp "$work/clip.mkv" "$work/videos/clip$i.mkv"; done
  tool="a real ffprobe"
else
  cat >"$work/bin/ffprobe" <<'SH'
#!/bin/sh
printf 'streams_stream_0_width=320\nstreams_stream_0_height=240\n'
SH
  chmod +x "$work/bin/ffprobe"
  # A Matroska head (EBML magic and zeros): classified as a video by content.
  for i in $(seq 1 "$count"); do
    { printf '\032\105\337\243'; head -c 300 /dev/zero; } >"$work/videos/clip$i.mkv"
  done
  tool="a shell-script tool"
fi

times=$work/times.txt
threads=$work/threads.txt
# Timed runs are not sampled: on a machine of few cores the sampling would
# take processor time from tarvex and lengthen its wall time. The most
# threads are sampled in one untimed run of each build.
runTarvex() { # name binary
  PATH="$work/bin" /usr/bin/time -a -o "$times" -f "$1 %U %S %e" \
    "$2" list "$work/videos" >"$work/out.txt" 2>/dev/null
  [ "$(wc -l <"$work/out.txt")" -eq "$count" ] || { echo "$1 measured too few videos" >&2; exit 1; }
}
sampleThreads() { # name binary
  PATH="$work/bin" "$2" list "$work/videos" >/dev/null 2>&1 &
  local pid=$! most=0 n
  while kill -0 "$pid" 2>/dev/null; do
    if n=$(ls "/proc/$pid/task" 2>/dev/null | wc -l) && [ "$n" -gt "$most" ]; then
      most=$n
    fi
    sleep 0.005
  done
  wait "$pid" || true
  echo "$1 $most" >>"$threads"
}
runXargs() {
  /usr/bin/time -a -o "$times" -f "xargs %U %S %e" sh -c \
    "find '$work/videos' -type f -print0 | xargs -0 -P$cores -n1 '$work/bin/ffprobe' -v quiet \
     -of flat=s=_ -select_streams v:0 -show_entries stream=height,width >/dev/null"
}
names=(tarvex)
for other in ${OTHERS:-}; do names+=("${other%%=*}"); done
sampleThreads tarvex "$tarvex"
for other in ${OTHERS:-}; do sampleThreads "${other%%=*}" "${other#*=}"; done
for _ in $(seq 1 "$rounds"); do
  runTarvex tarvex "$tarvex"
  for other in ${OTHERS:-}; do runTarvex "${other%%=*}" "${other#*=}"; done
  runXargs
done

python3 - "$times" "$threads" "$count" "$cores" "$rounds" "$tool" "${names[@]}" <<'PY'
import statistics, sys
times, threads, count, cores, rounds, tool = sys.argv[1:7]
names = sys.argv[7:]
rows = {}
for line in open(times):
    who, user, system, wall = line.split()
    rows.setdefault(who, []).append((float(user) + float(system), float(wall)))
med = {who: (statistics.median(c for c, _ in v), statistics.median(w for _, w in v))
       for who, v in rows.items()}
most = {}
for line in open(threads):
    who, n = line.split()
    most[who] = max(most.get(who, 0), int(n))
print(f"{count} videos, {tool}, {cores} hardware threads, medians of {rounds} interleaved rounds")
print("| run | processor s | wall s | processor / xargs | wall / xargs | most threads |")
print("|---|---|---|---|---|---|")
for who in names + ["xargs"]:
    cpu, wall = med[who]
    print(f"| {who} | {cpu:.2f} | {wall:.2f} | {cpu / med['xargs'][0]:.2f} | {wall / med['xargs'][1]:.2f} | {most.get(who, '—')} |")
goal = "1.1, wall time at most 1" if tool == "a real ffprobe" else "2, a guard against spinning"
print(f"tarvex / xargs -P{cores}, processor time: {med['tarvex'][0] / med['xargs'][0]:.2f} (goal at most {goal})")
print(f"threads at most: image workers + tool slots + the walk = {2 * int(cores) + 1} here")
PY
