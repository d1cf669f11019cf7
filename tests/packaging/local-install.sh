#!/usr/bin/env bash
# Installs a build into /usr/local the way doc/install.md's "From source" does
# (`cmake --install BUILD`, the default prefix), and checks it as a new user
# meets it: `tarvex` is found on the search path and runs, `man tarvex` finds
# the manual page, and <TAB> completes tarvex's commands and options in bash,
# zsh and fish started plainly (tests/packaging/tab.sh). Then it removes it as
# doc/install.md says, every file the install wrote (install_manifest.txt) and the
# folders it made, and checks that neither a file nor a folder it made is left
# and that every folder that was there before still is.
# Needs root, tmux, man-db, bash-completion, zsh and fish.
#   local-install.sh BUILD-FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
step() { printf -- '-- %s\n' "$*"; }
# shellcheck source=tests/packaging/tab.sh
source "$root/tests/packaging/tab.sh"

if [ -e /usr/local/bin/tarvex ]; then
  echo "local-install.sh: /usr/local/bin/tarvex exists already; this test installs and removes its own" >&2
  exit 1
fi
manifest=$build/install_manifest.txt
uninstall() {
  tab_done
  if [ -f "$manifest" ]; then
    # The removal of doc/install.md's "From source", word for word but for sudo.
    xargs -d '\n' rm -f <"$manifest"
    (cd /usr/local/share && rmdir -p doc/tarvex bash-completion/completions \
      fish/vendor_completions.d; rmdir man/man1
      command -v zsh >/dev/null || rmdir -p zsh/site-functions) 2>/dev/null || true
    rm -f "$manifest"
  fi
}
trap uninstall EXIT

# The folders there before the install.
folders() { find /usr/local /etc/fish -type d 2>/dev/null | LC_ALL=C sort; }
folders >"$build/folders-before.txt"

step "cmake --install $build (prefix /usr/local)"
cmake --install "$build" --prefix /usr/local >/dev/null
mapfile -t installed <"$manifest"
printf '   %s\n' "${installed[@]}"

step "tarvex on the search path"
out=$(env -i PATH=/usr/local/bin:/usr/bin:/bin tarvex --version 2>&1) || fail "tarvex --version: $out"
grep -qx "binary_path: /usr/local/bin/tarvex" <<<"$out" || fail "tarvex --version says: $out"

step "man tarvex"
# Debian links /usr/local/man to share/man, and man may name either.
page=$(env -i PATH=/usr/local/bin:/usr/bin:/bin man -w tarvex 2>&1) || true
[ "$(readlink -f "$page")" = /usr/local/share/man/man1/tarvex.1 ] || fail "man -w tarvex gives \"$page\""

step "<TAB> in bash, zsh and fish"
# TEXT typed | the line after one Tab
cases=(
  "tarvex mo|tarvex move"
  "tarvex move --rec|tarvex move --recursive"
  "tarvex --vers|tarvex --version"
)
for shell in bash zsh fish; do
  for entry in "${cases[@]}"; do
    text=${entry%%|*}
    want=${entry#*|}
    got=$(tab_complete "$shell" "$text")
    [ "$got" = "$want" ] || fail "$shell: \"$text<TAB>\" gives \"$got\", expected \"$want\""
  done
done

step "removing what the install wrote"
uninstall
trap - EXIT
for path in "${installed[@]}"; do
  [ ! -e "$path" ] || fail "left behind: $path"
done
made=$(LC_ALL=C comm -13 "$build/folders-before.txt" <(folders))
[ -z "$made" ] || fail "folders of the install left behind: $made"
gone=$(LC_ALL=C comm -23 "$build/folders-before.txt" <(folders))
[ -z "$gone" ] || fail "folders that were there before are gone: $gone"
rm -f "$build/folders-before.txt"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install into /usr/local: tarvex runs, its manual page is found, <TAB> completes in bash, zsh and fish"
