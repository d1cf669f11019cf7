#!/usr/bin/env bash
# Builds tarvex (installing what is missing) and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh" run
# build/ keeps the generator it was made with (doc/install.md's from-source build
# uses CMake's default); a new one gets Ninja.
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$root/build/CMakeCache.txt" 2>/dev/null | grep . || echo Ninja)
cmake -S "$root" -B "$root/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF >/dev/null
cmake --build "$root/build" --target tarvex >/dev/null
exec "$root/build/tarvex" "$@"
