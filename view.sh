#!/usr/bin/env bash
# Builds KESTREL when needed and shows a bundled sample picture, or, given
# arguments, runs kestrel with them:  bash view.sh [kestrel arguments]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target kestrel make_samples >/dev/null

if [ ! -f "$build/samples/colours.tif" ]; then
  "$build/make_samples" "$build/samples"
fi

if [ "$#" -eq 0 ]; then
  exec "$build/kestrel" "$build/samples/colours.tif"
fi
exec "$build/kestrel" "$@"
