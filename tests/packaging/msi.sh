#!/usr/bin/env bash
# Installs tarvex-VERSION-x64.msi (scripts/package.sh) under Wine on a fresh
# prefix, as a user or an administrator would, and removes it again. Needs
# Wine, msitools (msiinfo, msiextract, msibuild), wixl and imagemagick.
#   msi.sh PACKAGE-FOLDER
#
# The package's tables (msiinfo): the upgrade rows, the feature tree, the
# installed-programs properties, the PATH row. Under
# Wine: `msiexec /i /qn` puts tarvex.exe into Program Files\tarvex and a new
# `cmd /c tarvex --version` finds it by the PATH; the twelve Explorer entries
# hold what `tarvex install` writes, and `tarvex uninstall` removes them; the
# move entry's command, run through cmd.exe as Explorer starts it, renames the
# chosen folder's images only; a higher version replaces the package (one
# product, its executable), and so does a rebuild of that version, the lower one over it is refused; `msiexec /x`
# leaves no file, PATH entry or registry entry; with ADDLOCAL=Program (the
# "ContextMenu" feature left out) nothing is written below
# HKEY_CLASSES_ROOT, an upgrade keeps it out where the msiexec migrates
# feature states, and REMOVE=ContextMenu takes the entries out of an
# install. The installed-programs entry carries InstallLocation. The system
# PATH is compared element by element, empty ones counted. Each check prints
# its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "$1" && pwd)
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

shopt -s nullglob
msis=("$packages"/tarvex-*-x64.msi)
if [ ${#msis[@]} -ne 1 ]; then
  echo "expected one tarvex-VERSION-x64.msi in $packages" >&2
  exit 1
fi
msi=${msis[0]}
version=$(basename "$msi" -x64.msi)
version=${version#tarvex-}

tmp=$(mktemp -d)
# A prefix of its own, made afresh: nothing of an earlier install can hide a
# fault.
export WINEPREFIX=$packages/wineprefix-msi
rm -rf "$WINEPREFIX"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp" "$WINEPREFIX"
}
trap cleanup EXIT
win() { "$root/scripts/wine-run.sh" "$@"; }
# traced CHANNELS LOG COMMAND...: runs a Windows program as win does, with
# Wine's debug channels on (WINEDEBUG=CHANNELS) and its messages in LOG.
traced() {
  local channels=$1 log=$2
  shift 2
  WINEDEBUG=$channels WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@" 2>"$log"
}
# A Windows program's output without carriage returns.
winout() { win "$@" 2>/dev/null | tr -d '\r'; }

# timed DESCRIPTION FUNCTION: runs a check and prints how long it took.
timed() {
  local start=$EPOCHREALTIME
  "$2"
  awk -v what="$1" -v start="$start" -v end="$EPOCHREALTIME" \
    'BEGIN { printf "-- %s: %.1f s\n", what, end - start }'
}

parents=('HKCR\Directory\shell' 'HKCR\Directory\background\shell')
# Every value of tarvex's entries below both folder menus, as `reg query`
# prints them (a key's line, then its values).
menu_values() {
  local parent
  for parent in "${parents[@]}"; do
    winout reg query "$parent" /s | awk '/^HKEY_/ { keep = index($0, "\\tarvex_") > 0 } keep'
  done
}
# Whether any of tarvex's entries exists.
menu_present() { [ -n "$(menu_values)" ]; }
# The system PATH's elements, one a line, empty ones included.
system_path() {
  winout reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v Path |
    sed -n 's/^ *Path *REG_[A-Z_]* *//p' | tr ';' '\n'
}
# The elements of a PATH so printed without the empty ones, and the count of
# the empty ones.
filled() { sed '/^$/d' "$1"; }
empties() { grep -c '^$' "$1" || true; }
# Each removal of the folder from the PATH under Wine leaves one empty
# element: Wine's RemoveEnvironmentStrings takes the folder out of an
# appended part ("[~];[INSTALLDIR]", the form Windows Installer documents for
# appending) and keeps the separator before it. The last removal is traced
# (trace+msi) to show the value Wine itself writes; the package's own
# install adds none (checked after the first install).
removals=0
# check_empty_elements PATH-FILE
check_empty_elements() {
  local count
  count=$(empties "$1")
  [ "$count" = 0 ] || [ "$count" = "$removals" ] ||
    fail "$count empty element(s) in the system PATH after $removals removal(s)"
}
# How many installed programs are called tarvex.
# within TRIES COMMAND...: runs the command until it succeeds, TRIES times at
# most, half a second apart. Under a loaded machine Wine now and then fails to
# start a program at all (cmd.exe: "Application could not be started"), and a
# program started right after msiexec has returned has been seen to miss what
# it installed; a check that still fails after the tries fails.
within() {
  local tries=$1 i
  shift
  for ((i = 1; i < tries; i++)); do
    "$@" && return 0
    sleep 0.5
  done
  "$@"
}
products() {
  winout reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /v DisplayName |
    grep -c 'REG_SZ *tarvex$' || true
}
installed_version() {
  winout reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /v DisplayVersion |
    sed -n 's/^ *DisplayVersion *REG_SZ *//p'
}
program_files=$WINEPREFIX/drive_c/Program\ Files/tarvex

# ---- the package's tables ----
# A table as msiinfo exports it (its .idt form), without carriage returns.
table() { (cd "$tmp" && msiinfo export "$msi" "$1") | tr -d '\r'; }
check_tables() {
  local upgrade features property
  upgrade=$(table Upgrade | tail -n +4 | LC_ALL=C sort)
  property=$(table Property | tail -n +4)
  local code
  code=$(sed -n 's/^UpgradeCode\t//p' <<<"$property")
  [ "$code" = "{5B0D3C6E-8F5A-4E59-9A7C-2D1E4F6A8B31}" ] || fail "UpgradeCode is $code"
  # Older versions and other builds of this one are found and removed (513:
  # features migrate, the highest version counts); a newer one is only
  # detected, and the launch condition refuses to go on then.
  local want
  want=$(printf '%s\t\t%s\t\t513\t\tWIX_UPGRADE_DETECTED\n%s\t%s\t\t\t2\t\tWIX_DOWNGRADE_DETECTED\n' \
    "$code" "$version" "$code" "$version" | LC_ALL=C sort)
  [ "$upgrade" = "$want" ] || fail "the Upgrade table holds: $upgrade"
  table LaunchCondition | grep -q $'^NOT WIX_DOWNGRADE_DETECTED\tA newer version of tarvex is already installed.$' ||
    fail "no launch condition refuses a downgrade"
  grep -q 'RemoveExistingProducts' <(table InstallExecuteSequence) ||
    fail "RemoveExistingProducts is not sequenced"
  # Two top-level features: the program, which cannot be left out, and the
  # context menu, on by default (level 1).
  features=$(table Feature | tail -n +4 | cut -f1,2,3,6,8 | LC_ALL=C sort)
  want=$(printf 'ContextMenu\t\tExplorer context menu\t1\t8\nProgram\t\ttarvex\t1\t24\n')
  [ "$features" = "$want" ] || fail "the Feature table holds: $features"
  [ "$(table FeatureComponents | tail -n +4 | grep -c '^ContextMenu	Menu')" = 12 ] ||
    fail "the ContextMenu feature does not hold the twelve entries"
  local name value
  # Feature states migrate in an upgrade: the action comes right after
  # CostFinalize in both sequences (the Upgrade row above carries the
  # migrate attribute, 1 of 513).
  local sequence
  for sequence in InstallExecuteSequence InstallUISequence; do
    table "$sequence" | awk -F'\t' '$1 == "CostFinalize" { c = $3 } $1 == "MigrateFeatureStates" { m = $3 }
      END { exit !(c && m > c) }' || fail "MigrateFeatureStates does not follow CostFinalize in $sequence"
  done
  # The installed-programs entry's InstallLocation: set to the folder after
  # costing, before RegisterProduct writes the entry.
  grep -q $'^SetARPINSTALLLOCATION\t51\tARPINSTALLLOCATION\t\[INSTALLDIR\]' <(table CustomAction) ||
    fail "no action sets ARPINSTALLLOCATION to the install folder"
  table InstallExecuteSequence | awk -F'\t' '$1 == "CostFinalize" { c = $3 } $1 == "SetARPINSTALLLOCATION" { a = $3 }
    $1 == "RegisterProduct" { r = $3 } END { exit !(c && a > c && a < r) }' ||
    fail "SetARPINSTALLLOCATION is not sequenced between CostFinalize and RegisterProduct"
  for name in Manufacturer:"the tarvex developers" ProductVersion:"$version" ProductName:tarvex \
    ARPHELPLINK:https://tarvex.dev ARPPRODUCTICON:tarvex.ico ALLUSERS:1; do
    value=$(sed -n "s/^${name%%:*}\t//p" <<<"$property")
    [ "$value" = "${name#*:}" ] || fail "property ${name%%:*} is \"$value\", expected \"${name#*:}\""
  done
  # (A table with a binary column is exported with its streams in a folder.)
  table Icon | grep -q '^tarvex.ico' ||
    fail "no icon tarvex.ico in the Icon table"
  [ "$(table Environment | tail -n +4)" = $'PathAppend\t=-*Path\t[~];[INSTALLDIR]\tProgram' ] ||
    fail "the Environment table does not append the folder to the system PATH"
  [ "$(table Directory | grep -c $'^INSTALLDIR\tProgramFiles64Folder\ttarvex$')" = 1 ] ||
    fail "the install folder is not Program Files\\tarvex"
  mkdir -p "$tmp/files"
  (cd "$tmp/files" && msiextract "$msi" >/dev/null)
  local listing
  listing=$(cd "$tmp/files" && find . -type f | sed 's#.*/##' | LC_ALL=C sort | paste -sd' ')
  [ "$listing" = "LICENSE README.md tarvex.exe tarvex.ps1" ] || fail "the package holds: $listing"
}

timed "the package's tables (msiinfo, msiextract)" check_tables

# ---- under Wine ----
start_prefix() {
  win cmd /c exit >/dev/null 2>&1 || true
  system_path >"$tmp/path.before"
  [ -n "$(filled "$tmp/path.before")" ] || fail "no system PATH in the new prefix"
  [ "$(empties "$tmp/path.before")" = 0 ] || fail "the new prefix's system PATH holds empty elements"
}
timed "a new Wine prefix" start_prefix

install_msi() {
  local status=0
  win msiexec /i "$msi" /qn >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec /i exits with $status"
  local f
  for f in tarvex.exe tarvex.ps1 README.md LICENSE; do
    [ -f "$program_files/$f" ] || fail "no $f in Program Files\\tarvex"
  done
  cmp -s "$program_files/tarvex.exe" "$(find "$tmp/files" -name tarvex.exe)" ||
    fail "Program Files\\tarvex\\tarvex.exe is not the package's"
  one_product() { [ "$(products)" = 1 ]; }
  within 10 one_product || fail "$(products) products called tarvex are installed"
  local location
  location=$(winout reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /v InstallLocation |
    sed -n 's/^ *InstallLocation *REG_SZ *//p')
  [ "$location" = 'C:\Program Files\tarvex\' ] || fail "the installed-programs entry's InstallLocation is \"$location\""
}
timed "msiexec /i /qn" install_msi

found_by_path() {
  local out
  answers() {
    out=$(cd "$tmp" && winout cmd /c tarvex --version) || true
    grep -qx "version: $version" <<<"$out"
  }
  within 3 answers || true
  grep -qx "version: $version" <<<"$out" || fail "cmd /c tarvex --version says: $out"
  grep -qx 'binary_path: C:\\Program Files\\tarvex\\tarvex.exe' <<<"$out" ||
    fail "cmd /c tarvex --version runs another program: $out"
  # Element by element, empty ones included.
  diff <(system_path) <(cat "$tmp/path.before" && printf '%s\n' 'C:\Program Files\tarvex\') >&2 ||
    fail "the system PATH is not the old one with the install folder appended"
}
timed "cmd /c tarvex --version by the PATH" found_by_path

same_as_tarvex_install() {
  menu_values >"$tmp/menu.msi"
  [ "$(grep -c 'REG_SZ' "$tmp/menu.msi")" = 36 ] || fail "the package wrote: $(cat "$tmp/menu.msi")"
  local exe='C:\Program Files\tarvex\tarvex.exe'
  # tarvex uninstall removes the package's entries; tarvex install writes its own.
  winout "$exe" uninstall >/dev/null || fail "tarvex uninstall fails"
  ! menu_present || fail "tarvex uninstall leaves entries of the package"
  printf 'abcdef\n' | winout "$exe" install >/dev/null || fail "tarvex install fails"
  menu_values >"$tmp/menu.tarvex"
  diff "$tmp/menu.tarvex" "$tmp/menu.msi" >&2 ||
    fail "the package's entries differ from tarvex install's"
}
timed "the twelve entries against tarvex install's" same_as_tarvex_install

entry_renames_its_folder() {
  # A folder's menu: Explorer starts the command in the folder that holds the
  # chosen one, with %V the chosen folder.
  local chosen=$tmp/run/Holiday\ 2024 command
  mkdir -p "$chosen"
  convert -size 64x48 xc:red "$chosen/red.png"
  convert -size 30x20 xc:blue "$tmp/run/beside.png"
  command=$(winout reg query 'HKCR\Directory\shell\tarvex_a_move\command' /ve |
    sed -n 's/^ *(Default) *REG_SZ *//p')
  command=${command//%V/$(winout winepath -w "$chosen")}
  # cmd.exe runs the line as Explorer's CreateProcess would start it.
  printf '%s\r\n' "@$command" >"$tmp/run/entry.bat"
  (cd "$tmp/run" && win cmd /c entry.bat </dev/null >/dev/null 2>&1) || true
  [ "$(ls "$chosen")" = "red_64x48.png" ] || fail "the move entry left: $(ls "$chosen")"
  [ -f "$tmp/run/beside.png" ] || fail "the move entry renamed a file outside the chosen folder"
}
timed "the move entry run through cmd.exe" entry_renames_its_folder

upgrade() {
  # The same files as a higher version, its executable told apart by a byte
  # appended to it.
  local major=${version%%.*}
  higher=$((major + 1)).${version#*.}
  mkdir -p "$tmp/higher"
  find "$tmp/files" -type f -exec cp {} "$tmp/higher/" \;
  printf 'x' >>"$tmp/higher/tarvex.exe"
  "$root/packaging/make-msi.sh" "$tmp/higher" "$higher" "$tmp/tarvex-$higher-x64.msi"
  local status=0
  win msiexec /i "$tmp/tarvex-$higher-x64.msi" /qn >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec /i of version $higher exits with $status"
  removals=$((removals + 1))
  [ "$(products)" = 1 ] || fail "$(products) products called tarvex after the upgrade"
  [ "$(installed_version)" = "$higher" ] || fail "installed is version $(installed_version)"
  cmp -s "$program_files/tarvex.exe" "$tmp/higher/tarvex.exe" ||
    fail "the upgrade left the old tarvex.exe"
  # Another build of the same version replaces it as well.
  printf 'y' >>"$tmp/higher/tarvex.exe"
  "$root/packaging/make-msi.sh" "$tmp/higher" "$higher" "$tmp/tarvex-$higher-x64.msi"
  status=0
  win msiexec /i "$tmp/tarvex-$higher-x64.msi" /qn >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec /i of a rebuild of version $higher exits with $status"
  removals=$((removals + 1))
  system_path >"$tmp/path.upgraded"
  check_empty_elements "$tmp/path.upgraded"
  [ "$(products)" = 1 ] || fail "$(products) products called tarvex after a same-version rebuild"
  cmp -s "$program_files/tarvex.exe" "$tmp/higher/tarvex.exe" ||
    fail "the same-version rebuild left the old tarvex.exe"
}
timed "a higher version over it, then a rebuild of that version" upgrade

downgrade() {
  local status=0
  win msiexec /i "$msi" /qn '/l*v' "$tmp/downgrade.log" >/dev/null 2>&1 || status=$?
  # 1603, "fatal error during installation", as an exit status: 1603 % 256.
  [ "$status" -eq 67 ] || fail "msiexec /i of the lower version over the higher exits with $status"
  # Wine's log leaves out the message that the launch condition shows
  # (A newer version..., checked in the table above): the condition failed
  # on the newer product found.
  tr -d '\r' <"$tmp/downgrade.log" >"$tmp/downgrade.txt"
  grep -q '^Property(S): WIX_DOWNGRADE_DETECTED = {' "$tmp/downgrade.txt" &&
    grep -q 'LaunchConditions. Return value 0.$' "$tmp/downgrade.txt" ||
    fail "the refusal is not the launch condition's: $(tail -5 "$tmp/downgrade.txt")"
  [ "$(installed_version)" = "$higher" ] || fail "installed is version $(installed_version)"
  cmp -s "$program_files/tarvex.exe" "$tmp/higher/tarvex.exe" ||
    fail "the refused downgrade changed tarvex.exe"
}
timed "the lower version over the higher refused" downgrade

nothing_left() {
  [ ! -e "$program_files" ] || fail "left in Program Files\\tarvex: $(ls "$program_files")"
  system_path >"$tmp/path.after"
  diff <(filled "$tmp/path.before") <(filled "$tmp/path.after") >&2 ||
    fail "the system PATH is not as before"
  check_empty_elements "$tmp/path.after"
  ! menu_present || fail "entries below HKEY_CLASSES_ROOT are left"
  [ "$(products)" = 0 ] || fail "tarvex is still among the installed programs"
}
uninstall() {
  local status=0
  win msiexec /x "$tmp/tarvex-$higher-x64.msi" /qn >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec /x exits with $status"
  removals=$((removals + 1))
  nothing_left
}
timed "msiexec /x /qn" uninstall

without_menu() {
  # ADDLOCAL names the features to install, the others are left out.
  local status=0
  win msiexec /i "$msi" /qn ADDLOCAL=Program >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "msiexec /i ADDLOCAL=Program exits with $status"
  [ -f "$program_files/tarvex.exe" ] || fail "no tarvex.exe without the context menu"
  ! menu_present || fail "ADDLOCAL=Program writes entries below HKEY_CLASSES_ROOT"
  # An upgrade keeps the choice: MigrateFeatureStates gives each feature the
  # state it had in the version it replaces. Wine's msiexec has no such
  # action (it warns "unhandled msi action" and installs the features at
  # their default level), so there the entries come back; the package's
  # rows for it are checked with its tables above.
  traced warn+msi "$tmp/upgrade.trace" msiexec /i "$tmp/tarvex-$higher-x64.msi" /qn >/dev/null ||
    fail "msiexec /i of version $higher over ADDLOCAL=Program fails"
  removals=$((removals + 1))
  if grep -q 'unhandled msi action L"MigrateFeatureStates"' "$tmp/upgrade.trace"; then
    echo "note: Wine's msiexec does not migrate feature states (unhandled MigrateFeatureStates)"
  else
    ! menu_present || fail "the upgrade of an install without the context menu writes its entries"
  fi
  # REMOVE takes an installed feature out, ADDLOCAL adds it: each once, in
  # the order the upgrade's outcome leaves.
  local step steps="ADDLOCAL REMOVE"
  ! menu_present || steps="REMOVE ADDLOCAL"
  for step in $steps; do
    if [ "$step" = REMOVE ]; then
      win msiexec /i "$tmp/tarvex-$higher-x64.msi" /qn REMOVE=ContextMenu >/dev/null 2>&1 ||
        fail "msiexec /i REMOVE=ContextMenu fails"
      ! menu_present || fail "REMOVE=ContextMenu leaves entries below HKEY_CLASSES_ROOT"
      [ -f "$program_files/tarvex.exe" ] || fail "REMOVE=ContextMenu removes tarvex.exe"
    else
      win msiexec /i "$tmp/tarvex-$higher-x64.msi" /qn ADDLOCAL=ContextMenu >/dev/null 2>&1 ||
        fail "msiexec /i ADDLOCAL=ContextMenu fails"
      menu_present || fail "ADDLOCAL=ContextMenu does not add the entries"
    fi
  done
  # The last removal traced: the PATH value Wine's RemoveEnvironmentStrings
  # writes itself ends in the separator that stood before the folder.
  traced trace+msi "$tmp/remove.trace" msiexec /x "$tmp/tarvex-$higher-x64.msi" /qn >/dev/null ||
    fail "msiexec /x after ADDLOCAL=Program fails"
  removals=$((removals + 1))
  nothing_left
  if [ "$(empties "$tmp/path.after")" != 0 ]; then
    grep -q 'ITERATE_RemoveEnvironmentString setting L"Path" to L".*;"$' <(tr -d '\r' <"$tmp/remove.trace") ||
      fail "the system PATH holds empty elements that Wine's removal did not write"
    echo "note: Wine's RemoveEnvironmentStrings left $(empties "$tmp/path.after") empty element(s) in the system PATH, one a removal"
  fi
}
timed "the context menu left out (ADDLOCAL), kept out by an upgrade, added and taken out (REMOVE)" without_menu

if [ "$failures" -ne 0 ]; then
  echo "msi: $failures failure(s)" >&2
  exit 1
fi
echo "msi: the package installs, upgrades, refuses a downgrade and removes itself cleanly"
