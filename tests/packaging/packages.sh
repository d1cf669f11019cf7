#!/usr/bin/env bash
# Installs the packages that scripts/package.sh made the way users get them,
# runs them, and removes them again. Needs root (dpkg -i), lintian, man-db,
# bash-completion, zsh, fish, tmux, imagemagick, Wine and qemu-user-static.
#   packages.sh PACKAGE-FOLDER
#
# Both .debs: `lintian -I` reports no tag beyond the package's overrides; the
# arm64 one holds the same files with the same modes as the amd64 one, and its
# tarvex runs under qemu as linux_arm64.
# The amd64 .deb: dpkg -i; the installed /usr/bin/tarvex lists a folder of
# images; `man -w tarvex` finds the manual page; bash, zsh and fish find the
# completions where they look for them, and <TAB> completes in each started
# plainly; dpkg -r leaves nothing of the package behind.
# The zip: holds tarvex.exe, the PowerShell completion, README.md and LICENSE;
# its tarvex.exe describes itself (VERSIONINFO of the config's version),
# prints its version and lists a folder of images under Wine.
# The MSI: tests/packaging/msi.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/packaging/tab.sh
source "$root/tests/packaging/tab.sh"
packages=$(cd "$1" && pwd)
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
step() { printf -- '-- %s\n' "$*"; }

shopt -s nullglob
debs=("$packages"/tarvex_*_amd64.deb)
arm_debs=("$packages"/tarvex_*_arm64.deb)
zips=("$packages"/tarvex-*-windows-x86_64.zip)
if [ ${#debs[@]} -ne 1 ] || [ ${#arm_debs[@]} -ne 1 ] || [ ${#zips[@]} -ne 1 ]; then
  echo "expected one amd64 .deb, one arm64 .deb and one zip in $packages" >&2
  exit 1
fi
deb=${debs[0]}
arm_deb=${arm_debs[0]}
zip=${zips[0]}
version=$(dpkg-deb -f "$deb" Version)
zip_name=$(basename "$zip" .zip)
[ "$zip_name" = "tarvex-$version-windows-x86_64" ] ||
  fail "the zip $zip_name does not carry the .deb's version $version"

tmp=$(mktemp -d)
cleanup() {
  tab_done
  rm -rf "$tmp"
  if dpkg-query -W -f='${Status}' tarvex 2>/dev/null | grep -q "install ok installed"; then
    dpkg -r tarvex >/dev/null || true
  fi
}
trap cleanup EXIT

# A folder of small images: a PNG and a JPEG from ImageMagick, and a GIF
# header written byte by byte (5 by 3 pixels).
images=$tmp/images
mkdir -p "$images"
convert -size 64x48 xc:red "$images/red.png"
convert -size 30x20 xc:blue "$images/blue.jpg"
printf 'GIF89a\x05\x00\x03\x00\x00\x00\x00' >"$images/tiny.gif"
echo "not an image" >"$images/notes.txt"
expected_names="blue_30x20.jpg red_64x48.png tiny_5x3.gif"

# The new names of the files that a `list --json` printed, sorted, on one line.
new_names() {
  sed -n 's/.*"new_path":"\([^"]*\)".*/\1/p' | sed 's#.*[/\\]##' | LC_ALL=C sort | paste -sd' '
}

# ---- .deb ----
for package in "$deb" "$arm_deb"; do
  step "lintian -I $(basename "$package")"
  status=0
  lintian -I --fail-on error,warning,info "$package" >"$tmp/lintian" 2>&1 || status=$?
  grep -v "running with root privileges" "$tmp/lintian" >"$tmp/tags" || true
  cat "$tmp/tags"
  [ "$status" -eq 0 ] || fail "lintian -I exits with $status"
  ! grep -q '^[EWIPX]: ' "$tmp/tags" || fail "lintian -I reports tags beyond the overrides"
done

step "$(basename "$arm_deb") against $(basename "$deb")"
[ "$(dpkg-deb -f "$arm_deb" Version)" = "$version" ] || fail "the arm64 .deb is not version $version"
[ "$(dpkg-deb -f "$arm_deb" Architecture)" = arm64 ] || fail "the arm64 .deb is not Architecture arm64"
# Paths and modes, not sizes: the same files in the same places.
contents() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort; }
diff <(contents "$deb") <(contents "$arm_deb") >&2 || fail "the two .debs hold different files"
dpkg-deb -x "$arm_deb" "$tmp/arm64"
out=$(qemu-aarch64-static "$tmp/arm64/usr/bin/tarvex" --version 2>&1) || true
grep -qx "os_arch: linux_arm64" <<<"$out" || fail "the arm64 tarvex --version says: $out"
grep -qx "version: $version" <<<"$out" || fail "the arm64 tarvex --version says: $out"

if dpkg-query -W -f='${Status}' tarvex 2>/dev/null | grep -q "install ok installed"; then
  echo "note: tarvex was installed before this test; it is replaced and removed" >&2
fi
step "dpkg -i"
# Minimal images may keep dpkg from unpacking manual pages and documentation
# (path-exclude in /etc/dpkg/dpkg.cfg.d); the package's own files are let in.
dpkg -i --path-include='/usr/share/man/man1/tarvex.1.gz' --path-include='/usr/share/doc/tarvex/*' \
  "$deb" >/dev/null
dpkg -L tarvex | LC_ALL=C sort >"$tmp/owned"
files=()
dirs=()
while IFS= read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder counts as the package's own when no other package uses it.
    [ "$(dpkg -S "$path" 2>/dev/null | cut -d: -f1)" = "tarvex" ] && dirs+=("$path")
  elif [ -n "$path" ] && [ "$path" != "/." ]; then
    files+=("$path")
  fi
done <"$tmp/owned"
for path in "${files[@]}"; do
  [ -e "$path" ] || fail "installed file missing: $path"
done

step "/usr/bin/tarvex"
out=$(/usr/bin/tarvex --version 2>&1) || true
grep -qx "version: $version" <<<"$out" || fail "tarvex --version says: $out"
grep -qx "binary_path: /usr/bin/tarvex" <<<"$out" || fail "tarvex --version says: $out"
status=0
(cd "$tmp" && /usr/bin/tarvex list --json "$images" >"$tmp/list.out" 2>"$tmp/list.err") || status=$?
[ "$status" -eq 0 ] || fail "tarvex list exits with $status"
[ ! -s "$tmp/list.err" ] || fail "tarvex list writes errors: $(cat "$tmp/list.err")"
got=$(new_names <"$tmp/list.out")
[ "$got" = "$expected_names" ] || fail "tarvex list gives \"$got\", expected \"$expected_names\""
[ "$(ls "$images" | LC_ALL=C sort | paste -sd' ')" = "blue.jpg notes.txt red.png tiny.gif" ] ||
  fail "tarvex list changed the folder"

step "man -w tarvex"
manual=$(man -w tarvex 2>&1) || fail "man -w tarvex: $manual"
[ "$manual" = /usr/share/man/man1/tarvex.1.gz ] || fail "man -w tarvex gives $manual"
MANPAGER=cat MANWIDTH=80 man tarvex 2>/dev/null | grep -q "list, ls" || fail "man tarvex shows no commands"

step "completions where the shells look"
bash_dir=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null ||
  echo /usr/share/bash-completion/completions)
[ -f "$bash_dir/tarvex" ] || fail "no bash completion in $bash_dir"
# bash-completion loads a command's completion on first use.
spec=$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader tarvex; complete -p tarvex' 2>&1) || true
grep -q -- "-F _tarvex tarvex" <<<"$spec" || fail "bash-completion does not load tarvex's: $spec"
# zsh: the file is on the default $fpath and compinit binds it to tarvex.
zsh_binding=$(cd "$tmp" && HOME=$tmp zsh -fc 'autoload -U compinit
  compinit -u -d "$HOME/.zcompdump"; print -r -- ${_comps[tarvex]}; print -rl -- $fpath' 2>&1)
[ "$(head -1 <<<"$zsh_binding")" = "_tarvex" ] || fail "zsh's compinit does not bind _tarvex: $zsh_binding"
grep -qx /usr/share/zsh/vendor-completions <<<"$zsh_binding" &&
  [ -f /usr/share/zsh/vendor-completions/_tarvex ] || fail "no zsh completion on \$fpath"
# fish: loaded from its vendor folder when a tarvex word is completed.
fish_out=$(HOME=$tmp fish -c 'complete -C"tarvex l"' 2>&1 | cut -f1 | LC_ALL=C sort | paste -sd' ')
[ "$fish_out" = "list ls" ] || fail "fish completes \"tarvex l\" as \"$fish_out\""

# Each shell started as a new user starts it, typing and pressing <TAB>.
for shell in bash zsh fish; do
  for entry in "tarvex mo|tarvex move" "tarvex move --rec|tarvex move --recursive"; do
    text=${entry%%|*}
    want=${entry#*|}
    got=$(tab_complete "$shell" "$text")
    [ "$got" = "$want" ] || fail "$shell started plainly: \"$text<TAB>\" gives \"$got\", expected \"$want\""
  done
done

step "dpkg -r"
dpkg -r tarvex >/dev/null
status=$(dpkg-query -W -f='${Status}' tarvex 2>/dev/null || true)
case $status in
  "" | *not-installed*) ;;
  *) fail "after dpkg -r the package is still \"$status\"" ;;
esac
for path in "${files[@]}" "${dirs[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left after dpkg -r: $path"
done
echo "${#files[@]} files and ${#dirs[@]} folders installed and removed"

# ---- zip ----
step "unzip $(basename "$zip")"
listing=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | paste -sd' ')
want="$zip_name/LICENSE $zip_name/README.md $zip_name/tarvex.exe $zip_name/tarvex.ps1"
[ "$listing" = "$want" ] || fail "the zip holds \"$listing\", expected \"$want\""
unzip -q "$zip" -d "$tmp/zip"
exe=$tmp/zip/$zip_name/tarvex.exe

step "tarvex.exe's VERSIONINFO and manifest (windres)"
resources=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$exe" | tr -s ' ')
quad="${version//./, }, 0"
for want in "FILEVERSION $quad" "PRODUCTVERSION $quad" \
  'VALUE "CompanyName", "the tarvex developers"' \
  'VALUE "FileDescription", "tarvex: pixel dimensions in image and video file names"' \
  "VALUE \"FileVersion\", \"$version\"" 'VALUE "InternalName", "tarvex"' \
  'VALUE "LegalCopyright", "Copyright (c) 2026 the tarvex developers, MIT License"' \
  'VALUE "OriginalFilename", "tarvex.exe"' 'VALUE "ProductName", "tarvex"' \
  "VALUE \"ProductVersion\", \"$version\"" "name=\"\"tarvex\"\" version=\"\"$version.0\"\""; do
  grep -qF -- "$want" <<<"$resources" || fail "tarvex.exe's resources lack: $want"
done

step "tarvex.exe under Wine"
out=$("$root/scripts/wine-run.sh" "$exe" --version 2>&1 | tr -d '\r') || true
grep -qx "version: $version" <<<"$out" || fail "tarvex.exe --version says: $out"
grep -qx "os_arch: windows_amd64" <<<"$out" || fail "tarvex.exe --version says: $out"
status=0
(cd "$images" && "$root/scripts/wine-run.sh" "$exe" list --json >"$tmp/wine.out" 2>"$tmp/wine.err") ||
  status=$?
[ "$status" -eq 0 ] || fail "tarvex.exe list exits with $status: $(cat "$tmp/wine.err")"
got=$(tr -d '\r' <"$tmp/wine.out" | new_names)
[ "$got" = "$expected_names" ] || fail "tarvex.exe list gives \"$got\", expected \"$expected_names\""

# ---- MSI ----
step "$(basename "$packages"/tarvex-*-x64.msi) under Wine (tests/packaging/msi.sh)"
"$root/tests/packaging/msi.sh" "$packages" || fail "the MSI checks fail"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "packages: the .deb installs, runs and removes cleanly; the zip's tarvex.exe runs; the MSI" \
  "installs, upgrades and removes itself cleanly"
