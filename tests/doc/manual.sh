#!/usr/bin/env bash
# Checks the manual page against the program's own help pages: every command,
# alias and option (names part and usage text) that `tarvex --help` and
# `tarvex COMMAND --help` print must appear in the rendered page, and the page
# must render without a single warning from groff, man and mandoc.
#   manual.sh TARVEX-BINARY MANUAL-PAGE
set -euo pipefail
tarvex=$1
page=$2
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1. Rendering with every warning on.
if ! groff -t -man -Tutf8 -ww -z "$page" 2>"$tmp/groff.err" || [ -s "$tmp/groff.err" ]; then
  fail "groff warns:"
  cat "$tmp/groff.err" >&2
fi
if command -v man >/dev/null; then
  if ! MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >/dev/null 2>"$tmp/man.err" ||
    [ -s "$tmp/man.err" ]; then
    fail "man --warnings warns:"
    cat "$tmp/man.err" >&2
  fi
else
  echo "note: man not installed, its check skipped" >&2
fi
if command -v mandoc >/dev/null; then
  if ! mandoc -Tlint -W warning "$page" >"$tmp/mandoc.err" 2>&1 || [ -s "$tmp/mandoc.err" ]; then
    fail "mandoc -Tlint warns:"
    cat "$tmp/mandoc.err" >&2
  fi
else
  echo "note: mandoc not installed, its check skipped" >&2
fi

# 2. Every line of the page as man shows it in 80 columns fits in them
# (examples are not filled, so a long one would run past the edge).
if command -v man >/dev/null; then
  MANWIDTH=80 MANPAGER=cat man -l "$page" 2>/dev/null | col -bx >"$tmp/man80.txt"
  wide=$(LC_ALL=C.UTF-8 grep -n '^.\{80,\}' "$tmp/man80.txt" || true)
  [ -z "$wide" ] || fail "lines of 80 columns or more at MANWIDTH=80:"$'\n'"$wide"
fi

# 3. The rendered text on one very long line per paragraph (no wrapping, no
# hyphenation), blanks squeezed, without bold or underlining.
groff -t -man -Tutf8 -rLL=5000n -P-cbou "$page" 2>/dev/null | tr -s ' \n' '  ' >"$tmp/page.txt"
# Hyphens and minus signs may come out as Unicode dashes; compare as ASCII.
sed -i 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g' "$tmp/page.txt"

contains() {
  grep -qF -- "$1" "$tmp/page.txt"
}

# A help section's lines: three blanks, the names part, two or more blanks, the
# description. Prints "names<TAB>description" for the lines of section $2.
section() {
  awk -v want="$2:" '
    /^[A-Z ]+:$/ { in_section = ($0 == want); next }
    in_section && /^   / {
      line = substr($0, 4)
      split(line, parts, /  +/)
      names = parts[1]
      description = substr(line, length(names) + 1)
      sub(/^ +/, "", description)
      printf "%s\t%s\n", names, description
    }
    /^$/ { in_section = 0 }
  ' <<<"$1"
}

root=$("$tarvex" --help)
checked=0
check_section() {
  local help=$1 name=$2 names description
  while IFS=$'\t' read -r names description; do
    checked=$((checked + 1))
    contains "$names" || fail "the manual page lacks \"$names\" (from $name)"
    contains "$description" || fail "the manual page lacks \"$description\" (for $names)"
  done < <(section "$help" "$name")
}
check_section "$root" COMMANDS
check_section "$root" "GLOBAL OPTIONS"

commands=$(section "$root" COMMANDS | cut -f1)
[ -n "$commands" ] || fail "no commands found in the root help page"
while IFS= read -r entry; do
  for word in ${entry//,/ }; do
    contains "$word" || fail "the manual page lacks the command or alias \"$word\""
  done
  command=${entry%%,*}
  check_section "$("$tarvex" "$command" --help)" OPTIONS
done <<<"$commands"

# The root page has five commands and two options; list has four options, and
# every command at least the help option.
[ "$checked" -ge 7 ] || fail "only $checked help lines found; is the help layout still the expected one?"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "manual page: renders without warnings; $checked help lines found in it"
