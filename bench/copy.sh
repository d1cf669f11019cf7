#!/usr/bin/env bash
# Times `tarvex copy` of one 1 GiB file, sparse and dense, against
# `cp --reflink=never` of the same file on the same file system. Runs are
# interleaved (tarvex and cp take turns, the order swapped every round) and
# the medians compared.
#
#   bench/copy.sh [build folder] [rounds] [folder to work in]
#
# The folder's file system decides what is measured: on ext4 both copy every
# byte; where copy_file_range shares blocks (btrfs, XFS) tarvex's copy may
# share them too while cp --reflink=never does not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-7}
base=${3:-${TMPDIR:-/tmp}}
tarvex=$build/tarvex
[ -x "$tarvex" ] || { echo "no tarvex in $build" >&2; exit 1; }

work=$(mktemp -d "$base/tarvex-copy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 4 by 4 grey PNG, so that tarvex measures the file and copies it.
png=iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAAAAACMmsGiAAAAC0lEQVR4nGNgwAQAABQAAX3+Hu4AAAAASUVORK5CYII=
mkdir -p "$work/sparse" "$work/dense"
echo "$png" | base64 -d >"$work/sparse/f.png"
truncate -s 1G "$work/sparse/f.png"
echo "$png" | base64 -d >"$work/dense/f.png"
head -c $((1024 * 1024 * 1024 - 80)) /dev/urandom >>"$work/dense/f.png"
sync

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

time_cp() {
  local start end
  start=$(now)
  cp --reflink=never "$1/f.png" "$1/cp.png"
  end=$(now)
  rm -f "$1/cp.png"
  echo "$end - $start" | bc -l
}

time_tarvex() {
  local start end
  start=$(now)
  "$tarvex" copy "$1/f.png" >/dev/null
  end=$(now)
  [ -f "$1/f_4x4.png" ] || { echo "tarvex made no copy in $1" >&2; exit 1; }
  rm -f "$1/f_4x4.png"
  echo "$end - $start" | bc -l
}

printf '%-8s %12s %12s %8s\n' file "cp (s)" "tarvex (s)" ratio
for kind in sparse dense; do
  dir=$work/$kind
  cps=()
  tvs=()
  for round in $(seq 1 "$rounds"); do
    sync
    if ((round % 2)); then
      cps+=("$(time_cp "$dir")")
      tvs+=("$(time_tarvex "$dir")")
    else
      tvs+=("$(time_tarvex "$dir")")
      cps+=("$(time_cp "$dir")")
    fi
  done
  cp_median=$(printf '%s\n' "${cps[@]}" | median)
  tv_median=$(printf '%s\n' "${tvs[@]}" | median)
  printf '%-8s %12.4f %12.4f %8.2f\n' "$kind" "$cp_median" "$tv_median" \
    "$(echo "$tv_median / $cp_median" | bc -l)"
done
