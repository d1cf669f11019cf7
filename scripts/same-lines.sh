#!/usr/bin/env bash
# Runs builds of tarvex over one corpus and checks that they print the same
# lines, byte for byte apart from the time stamps: the arm64 build (under
# qemu-user, through binfmt_misc) and the portable POSIX build against the
# native one. The corpus: the images of every format and variant that
# bench/run.sh makes, each also cut short at several lengths, JPEGs of all
# eight EXIF orientations, a video, names with control characters, quotes
# and non-ASCII letters, and files that are no image. Each build runs `list`
# in text and JSON form, with and without --recursive; standard output and
# standard error are compared separately, lines sorted (their order varies
# from run to run).
#   scripts/same-lines.sh REFERENCE-TARVEX OTHER-TARVEX...
set -euo pipefail
[ $# -ge 2 ] || {
  echo "usage: same-lines.sh REFERENCE-TARVEX OTHER-TARVEX..." >&2
  exit 2
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
corpus=$tmp/corpus
orig=$corpus/images
mkdir -p "$orig" "$corpus/cut" "$corpus/names" "$corpus/other"

convert -size 640x480 gradient:red-blue "$orig/base.png"
convert "$orig/base.png" -quality 85 "$orig/baseline.jpg"
convert "$orig/base.png" -interlace Plane "$orig/progressive.jpg"
for o in 1 2 3 4 5 6 7 8; do
  cp "$orig/baseline.jpg" "$orig/orientation$o.jpg"
  exiftool -q -overwrite_original -Orientation#=$o "$orig/orientation$o.jpg"
done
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
ffmpeg -loglevel error -f lavfi -i testsrc=size=176x144:rate=5 -t 1 -pix_fmt yuv420p "$orig/clip.mp4"
# Every image cut short: inside the signature, inside the header, past it.
for f in "$orig"/*; do
  for n in 3 12 30 100 300 1000 5000; do
    head -c "$n" "$f" >"$corpus/cut/$(basename "$f").$n"
  done
done
# Names that the line formats must quote or escape.
for name in $'tab\there.png' $'new\nline.png' $'esc\033[31mred.png' 'quote"s.png' "apo's.png" \
  'back\slash.png' 'ünïcödé 写真.png' 'a&b<c>.png' $'\xff\xfe-not-utf8.png' 'blank name.png'; do
  cp "$orig/grey.png" "$corpus/names/$name"
done
echo "plain text" >"$corpus/other/notes.txt"
printf '%%PDF-1.4\n' >"$corpus/other/doc.pdf"
: >"$corpus/other/empty.jpg"

# The lines of one build: stdout and stderr of each run, time stamps taken
# out, sorted.
lines() {
  local tarvex=$1 out=$2 args
  : >"$out"
  for args in "list" "list -r" "list --json" "list --json -r"; do
    # shellcheck disable=SC2086
    (cd "$corpus" && "$tarvex" $args . >"$tmp/stdout" 2>"$tmp/stderr") || true
    for stream in stdout stderr; do
      printf '== %s %s\n' "$args" "$stream"
      sed -E -e 's/^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\]/[TIME]/' \
        -e 's/"time":"[^"]*"/"time":"TIME"/' "$tmp/$stream" | LC_ALL=C sort
    done >>"$out"
  done
}

builds=()
for tarvex in "$@"; do
  builds+=("$(cd "$(dirname "$tarvex")" && pwd)/$(basename "$tarvex")")
  "${builds[-1]}" --version >/dev/null || {
    echo "same-lines.sh: $tarvex does not run" >&2
    exit 1
  }
done
set -- "${builds[@]}"
reference=$1
shift
lines "$reference" "$tmp/reference"
count=$(grep -vc '^== ' "$tmp/reference")
failures=0
for other in "$@"; do
  lines "$other" "$tmp/other"
  if diff "$tmp/reference" "$tmp/other" >"$tmp/diff"; then
    echo "same lines: $other gives the $count lines of $reference"
  else
    echo "FAIL: $other gives other lines than $reference:" >&2
    head -40 "$tmp/diff" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
