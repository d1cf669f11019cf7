# make_corpus ORIGINALS CORPUS N: one small image of every supported format
# and variant in ORIGINALS, and N copies of them spread over 10 folders in
# CORPUS. Needs ImageMagick, cwebp, exiftool and python3.
make_corpus() {
  local orig=$1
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
  python3 - "$orig" "$2" "$3" <<'PY'
import os, sys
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
}
