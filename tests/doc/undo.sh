#!/usr/bin/env bash
# Runs the manual page's example that undoes a move, as the page writes it
# (the .EX block after the comment that names this script): a folder tree of
# images with awkward names is moved with tarvex into ~/Pictures' new names,
# the example's commands run on the saved JSON lines, and every file must be
# back under its old name with its own content; a file made under an old name
# in between must be neither replaced nor moved, and the moved file keeps its
# new name then.
#   undo.sh TARVEX-BINARY MANUAL-PAGE
set -uo pipefail
tarvex=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
page=$2
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
command -v jq >/dev/null || {
  echo "FAIL: jq is not installed (Debian: jq)" >&2
  exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The example's lines: the .EX block after the marker comment, with the roff
# escapes it uses turned into the characters they print.
example=$(awk '
  /^\.\\" tests\/doc\/undo\.sh/ { found = 1; next }
  found && /^\.EX/ { inside = 1; next }
  inside && /^\.EE/ { exit }
  inside { print }
' "$page")
[ -n "$example" ] || {
  echo "FAIL: no example after the undo.sh comment in $page" >&2
  exit 1
}
example=$(sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' <<<"$example")
if grep -q '\\[^u]' <<<"${example//\\$'\n'/}"; then
  fail "the example holds a roff escape this test does not know: $example"
fi
printf 'the example, as the page shows it:\n%s\n' "$example"

# A GIF header of WIDTH by HEIGHT pixels, then the file's own name, so that
# every file's content is its own.
le16() { printf "\\x$(printf %02x $(($1 % 256)))\\x$(printf %02x $(($1 / 256)))"; }
gif() {
  { printf 'GIF89a'; le16 "$2"; le16 "$3"; printf '\0\0\0%s' "$1"; } >"$1"
}
checksums() { (cd "$pictures" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum); }
pictures=$tmp/Pictures
mkdir -p "$pictures/sub/deeper" "$pictures/with space"
names=(
  "plain.gif"
  "with space/two words.gif"
  "-dash.gif"
  "quote's \"and\" more.gif"
  $'new\nline.gif'
  $'tab\there.gif'
  "back\\slash.gif"
  "ünïcödé 写真.gif"
  "a&b;c|d\$e.gif"
  "sub/deeper/inner.gif"
  "sub/taken.gif"
)
size=3
for name in "${names[@]}"; do
  size=$((size + 1))
  gif "$pictures/$name" $((size * 10)) "$size"
done
echo "not an image" >"$pictures/notes.txt"
gif "$pictures/done_7x7.gif" 7 7
checksums >"$tmp/before"

mkdir -p "$tmp/bin"
ln -s "$tarvex" "$tmp/bin/tarvex"
run_example() {
  (cd "$tmp" && HOME=$tmp PATH="$tmp/bin:$PATH" bash -c "set -euo pipefail; $example") \
    >"$tmp/example.out" 2>"$tmp/example.err"
}

# 1. The example moves every image and undoes it; a name that carries its
# size already gives an error line and stays.
status=0
run_example || status=$?
[ "$status" -eq 0 ] || fail "the example exits with $status: $(cat "$tmp/example.err")"
moved=$(jq -s 'map(select(.command == "move" and .level == "info")) | length' "$tmp/moved.json")
[ "$moved" -eq ${#names[@]} ] || fail "tarvex moved $moved files, expected ${#names[@]}"
checksums >"$tmp/after"
diff "$tmp/before" "$tmp/after" >&2 || fail "after the undo the folder differs from before the move"

# 2. A file made under an old name after the move is neither replaced nor
# moved; the moved file keeps its new name, and the others come back.
rm "$tmp/moved.json"
(cd "$tmp" && HOME=$tmp "$tarvex" move --json -r "$pictures" >"$tmp/moved.json" 2>/dev/null) ||
  fail "tarvex move exits with $?"
[ ! -e "$pictures/sub/taken.gif" ] || fail "tarvex move left sub/taken.gif"
echo "newer" >"$pictures/sub/taken.gif"
# Only the undo: the lines after the example's first (the move).
undo=$(tail -n +2 <<<"$example")
status=0
(cd "$tmp" && bash -c "set -euo pipefail; $undo") 2>"$tmp/undo.err" || status=$?
[ "$status" -eq 0 ] || fail "the undo exits with $status: $(cat "$tmp/undo.err")"
[ "$(cat "$pictures/sub/taken.gif")" = "newer" ] || fail "the undo replaced sub/taken.gif"
taken_new=$(jq -r 'select(.path | endswith("/sub/taken.gif")) | .new_path' "$tmp/moved.json")
[ -f "$taken_new" ] || fail "the moved file of sub/taken.gif is gone from $taken_new"
checksums | grep -v '/taken' >"$tmp/after"
grep -v '/taken' "$tmp/before" | diff - "$tmp/after" >&2 ||
  fail "after the second undo the other files differ from before the move"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "undo example: ${#names[@]} files moved and back under their old names; a taken name stays"
