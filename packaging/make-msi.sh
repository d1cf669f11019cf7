#!/usr/bin/env bash
# Builds tarvex's Windows Installer package from a folder of its files:
#   packaging/make-msi.sh FILES-FOLDER VERSION OUTPUT.msi
# FILES-FOLDER holds tarvex.exe, tarvex.ps1, README.md and LICENSE (the layout
# of the zip, as `cmake --install` of the Windows build makes it).
#
# wixl builds the package from packaging/tarvex.wxs; wixl has no element for
# environment variables, so the Environment table that appends the install
# folder to the system PATH (and takes it out again at uninstall) and the two
# actions that write and remove it are added to its output with msibuild.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=$(cd "$1" && pwd)
version=$2
output=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl looks for the sources relative to the .wxs file.
cp "$files/tarvex.exe" "$files/tarvex.ps1" "$files/README.md" "$files/LICENSE" "$work/"
cp "$root/packaging/tarvex.wxs" "$root/src/main/tarvex.ico" "$work/"
(cd "$work" && wixl -a x64 -D Version="$version" -D SourceDir=. -D IconFile=tarvex.ico \
  -o package.msi tarvex.wxs)

# Name "=-*Path": set at install, removed at uninstall, a system variable;
# Value "[~];[INSTALLDIR]": appended to what the variable holds.
{
  printf 'Environment\tName\tValue\tComponent_\n'
  printf 's72\tl255\tL255\ts72\n'
  printf 'Environment\tEnvironment\n'
  printf 'PathAppend\t=-*Path\t[~];[INSTALLDIR]\tProgram\n'
} >"$work/Environment.idt"
# A rebuild of the installed version replaces it too (the upgrade row's
# highest version counts, 1 + 512: its features migrate, the bound is
# inclusive), where two builds of one version would otherwise sit side by
# side, each a product of its own. Attributes is part of the row's key, so
# the row is replaced, not updated.
upgrade_code=$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/{\1}/p' "$root/packaging/tarvex.wxs")
# The features' attributes, for which wixl has no attribute either: the
# program cannot be left out (16), and neither feature is advertised (8).
# The installed-programs entry's InstallLocation comes from
# ARPINSTALLLOCATION, set to the install folder once CostFinalize has
# resolved it (a type 51 action; wixl would sequence it after
# InstallFinalize, too late for RegisterProduct).
# msibuild reads a table from the current folder only.
(cd "$work" && msibuild package.msi -i Environment.idt \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)" \
  -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SetARPINSTALLLOCATION', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('SetARPINSTALLLOCATION', 1001)" \
  -q "UPDATE Feature SET Attributes = 24 WHERE Feature = 'Program'" \
  -q "UPDATE Feature SET Attributes = 8 WHERE Feature = 'ContextMenu'")
mv "$work/package.msi" "$output"
