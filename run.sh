#!/usr/bin/env bash
# Builds tarvex (installing what is missing) and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF >/dev/null
cmake --build "$root/build" --target tarvex >/dev/null
exec "$root/build/tarvex" "$@"
