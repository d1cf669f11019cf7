#!/usr/bin/env bash
# Times `tarvex copy` against `cp --reflink=never` of the same files on the
# same file system: one 1 GiB file, sparse and dense; 1,000 small files
# (16 KiB); 10 large files (64 MiB). Runs are interleaved (the programs take
# turns, the order rotated every round) and the medians compared. cp+sync is
# cp followed by sync, what a copy costs that is on the disk when it ends,
# as tarvex's copies are (each is flushed before its name is given).
#
#   bench/copy.sh [build folder] [rounds] [folder to work in]
#
# KINDS="small large" picks the kinds (default: sparse dense small large).
# BASE=/path/to/another/tarvex adds a column for that build, for example one
# made without the flush.
#
# The folder's file system decides what is measured: on ext4 both copy every
# byte; where copy_file_range shares blocks (btrfs, XFS) tarvex's copy may
# share them too while cp --reflink=never does not.
#
# A Windows build (a folder holding tarvex.exe) runs under Wine
# (scripts/wine-run.sh, its prefix the build's), given the folder in
# Windows form; BASE then names another tarvex.exe. Wine's FlushFileBuffers
# is an fsync of the file, so the flush's cost there is that of Linux's
# fsync plus Wine's own calls.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
base=${3:-${TMPDIR:-/tmp}}
kinds=${KINDS:-sparse dense small large}
tarvex=$build/tarvex
run=()
if [ ! -x "$tarvex" ] && [ -f "$build/tarvex.exe" ]; then
  tarvex=$build/tarvex.exe
  export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
  run=("$root/scripts/wine-run.sh")
  "${run[@]}" cmd /c exit >/dev/null 2>&1 || true
fi
[ -x "$tarvex" ] || [ ${#run[@]} -gt 0 ] || { echo "no tarvex in $build" >&2; exit 1; }
other=${BASE:-}

work=$(mktemp -d "$base/tarvex-copy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 4 by 4 grey PNG, so that tarvex measures each file and copies it.
png=iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAAAAACMmsGiAAAAC0lEQVR4nGNgwAQAABQAAX3+Hu4AAAAASUVORK5CYII=
# makepng FILE SIZE [sparse]: the PNG followed by random bytes (or a hole)
# up to SIZE bytes.
makepng() {
  echo "$png" | base64 -d >"$1"
  if [ "${3:-}" = sparse ]; then
    truncate -s "$2" "$1"
  else
    head -c $(($2 - 80)) /dev/urandom >>"$1"
  fi
}
for kind in $kinds; do
  mkdir -p "$work/$kind/in"
  case $kind in
    sparse) makepng "$work/$kind/in/f.png" $((1024 * 1024 * 1024)) sparse ;;
    dense) makepng "$work/$kind/in/f.png" $((1024 * 1024 * 1024)) ;;
    small) for i in $(seq 1 1000); do makepng "$work/$kind/in/f$i.png" 16384; done ;;
    large) for i in $(seq 1 10); do makepng "$work/$kind/in/f$i.png" $((64 * 1024 * 1024)); done ;;
  esac
done
sync

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each timer copies the folder's files once, gives the seconds it took and
# removes what it made.
time_cp() {
  local start end
  start=$(now)
  cp -r --reflink=never "$1/in" "$1/cp"
  end=$(now)
  rm -rf "$1/cp"
  echo "$end - $start" | bc -l
}

time_cp_sync() {
  local start end
  start=$(now)
  cp -r --reflink=never "$1/in" "$1/cp"
  sync
  end=$(now)
  rm -rf "$1/cp"
  echo "$end - $start" | bc -l
}

# time_tarvex DIR [PROGRAM]
time_tarvex() {
  local start end program=${2:-$tarvex}
  local folder=$1/in
  if [ ${#run[@]} -gt 0 ]; then
    folder=$("${run[@]}" winepath -w "$folder" 2>/dev/null | tr -d '\r')
  fi
  start=$(now)
  "${run[@]}" "$program" copy "$folder" >/dev/null
  end=$(now)
  local made
  made=$(find "$1/in" -name '*_4x4.png' | wc -l)
  [ "$made" -gt 0 ] || { echo "tarvex made no copy in $1" >&2; exit 1; }
  find "$1/in" -name '*_4x4.png' -delete
  echo "$end - $start" | bc -l
}

runners=(time_cp time_cp_sync time_tarvex)
header=(cp cp+sync tarvex)
if [ -n "$other" ]; then
  runners+=("time_other")
  header+=(base)
fi
time_other() { time_tarvex "$1" "$other"; }

printf '%-8s' file
for h in "${header[@]}"; do printf ' %10s' "$h (s)"; done
printf ' %14s %14s\n' "tarvex/cp" "tarvex/cp+sync"
for kind in $kinds; do
  dir=$work/$kind
  declare -A times=()
  n=${#runners[@]}
  for round in $(seq 1 "$rounds"); do
    sync
    for k in $(seq 0 $((n - 1))); do
      r=${runners[$(((k + round) % n))]}
      times[$r]+="$($r "$dir") "
      sync
    done
  done
  printf '%-8s' "$kind"
  declare -A med=()
  for r in "${runners[@]}"; do
    med[$r]=$(printf '%s\n' ${times[$r]} | median)
    printf ' %10.4f' "${med[$r]}"
  done
  printf ' %14.2f %14.2f\n' "$(echo "${med[time_tarvex]} / ${med[time_cp]}" | bc -l)" \
    "$(echo "${med[time_tarvex]} / ${med[time_cp_sync]}" | bc -l)"
  unset times med
done
