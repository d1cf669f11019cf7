#!/usr/bin/env bash
# Drives the bash completion the way bash does on <TAB>, and syntax-checks the
# zsh and fish completions (fish is driven too, through `complete -C`). Every
# completion file (PowerShell's too) must name every command, alias and long
# option that the program's help pages list.
#   completions.sh TARVEX-BINARY COMPLETIONS-FOLDER
set -uo pipefail
tarvex=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(cd "$2" && pwd)
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A folder to complete names in.
cd "$tmp" || exit 1
touch photo.jpg list.png ./-x.jpg ./--y.jpg ./-5.jpg
mkdir sub

# shellcheck source=/dev/null
source "$dir/tarvex.bash"
spec=$(complete -p tarvex 2>/dev/null) || fail "bash: no completion registered for tarvex"
function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$spec")

# Completes a command line whose last word is the word under the cursor (a
# trailing blank starts an empty word) and prints the candidates, sorted, on
# one line.
bash_complete() {
  local line=$1
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "$function" tarvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

all_commands="copy cp in install list ls move mv un uninstall"
all_names="--y.jpg -5.jpg -x.jpg list.png photo.jpg sub"
# command line | expected candidates (sorted, byte order)
cases=(
  "tarvex |$all_commands"
  "tarvex l|list ls"
  "tarvex m|move mv"
  "tarvex u|un uninstall"
  "tarvex -|--help --version -h -v"
  "tarvex --v|--version"
  "tarvex -h l|list ls"
  "tarvex list --t|--template"
  "tarvex ls -|--help --json --recursive --template -h -j -r -t"
  "tarvex copy --|--help --json --recursive --template"
  "tarvex mv -r --j|--json"
  "tarvex install -|--help -h"
  "tarvex un --h|--help"
  "tarvex install |"
  "tarvex list |$all_names"
  "tarvex list l|list.png"
  "tarvex list p|photo.jpg"
  "tarvex mv -r s|sub"
  "tarvex list -t |"
  "tarvex list --template |"
  "tarvex cp --template x p|photo.jpg"
  "tarvex list -5|-5.jpg"
  "tarvex list -x|"
  "tarvex list -- |$all_names"
  "tarvex list -- -|--y.jpg -5.jpg -x.jpg"
  "tarvex list -- --|--y.jpg"
  "tarvex list -- --t|"
  "tarvex list -- l|list.png"
  "tarvex list -r -- -t |$all_names"
)
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  want=${entry#*|}
  got=$(bash_complete "$line")
  [ "$got" = "$want" ] || fail "bash: \"$line<TAB>\" gives \"$got\", expected \"$want\""
done
echo "bash: ${#cases[@]} command lines completed"

if command -v zsh >/dev/null; then
  zsh -n "$dir/_tarvex" || fail "zsh: syntax check of _tarvex"
else
  fail "zsh not installed"
fi

if command -v fish >/dev/null; then
  HOME=$tmp fish -n "$dir/tarvex.fish" || fail "fish: syntax check of tarvex.fish"
  fish_complete() {
    HOME=$tmp fish --no-config -c "source '$dir/tarvex.fish'; complete -C'$1'" 2>&1 | cut -f1 |
      LC_ALL=C sort | paste -sd' '
  }
  fish_cases=(
    "tarvex l|list ls"
    "tarvex list --t|--template"
    "tarvex install --|--help"
    "tarvex list -- --|--y.jpg"
    "tarvex list p|photo.jpg"
  )
  for entry in "${fish_cases[@]}"; do
    line=${entry%%|*}
    want=${entry#*|}
    got=$(fish_complete "$line")
    [ "$got" = "$want" ] || fail "fish: \"$line<TAB>\" gives \"$got\", expected \"$want\""
  done
  echo "fish: ${#fish_cases[@]} command lines completed"
else
  fail "fish not installed"
fi

# The words of the help pages: commands and aliases, long option names.
help_names() {
  awk -v want="$2:" '
    /^[A-Z ]+:$/ { in_section = ($0 == want); next }
    in_section && /^   / { split(substr($0, 4), parts, /  +/); print parts[1] }
  ' <<<"$1"
}
root_help=$("$tarvex" --help)
words=()
while IFS= read -r entry; do
  read -r -a names <<<"${entry//,/ }"
  words+=("${names[@]}")
  while IFS= read -r option; do
    words+=("${option%% *}")
  done < <(help_names "$("$tarvex" "${names[0]}" --help)" OPTIONS | cut -d, -f1)
done < <(help_names "$root_help" COMMANDS)
while IFS= read -r option; do
  words+=("${option%% *}")
done < <(help_names "$root_help" "GLOBAL OPTIONS" | cut -d, -f1)
mapfile -t words < <(printf '%s\n' "${words[@]}" | LC_ALL=C sort -u)
[ ${#words[@]} -ge 14 ] || fail "only ${#words[@]} commands and options found in the help pages"
for file in tarvex.bash _tarvex tarvex.fish tarvex.ps1; do
  [ -s "$dir/$file" ] || fail "completion file $file is missing"
  for word in "${words[@]}"; do
    grep -qw -- "${word#--}" "$dir/$file" || fail "$file does not know \"$word\""
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
