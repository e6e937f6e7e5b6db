#!/usr/bin/env bash
# Builds KESTREL when needed and shows a bundled sample picture, or, given
# arguments, runs kestrel with them:  bash view.sh [kestrel arguments]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build"

# Debian packages the build uses: the compiler and CMake, zlib and
# libjpeg-turbo for Deflate and JPEG, libpng for PNG snapshots, SDL2 for the
# window, gettext for the English catalogue.
packages=(cmake make g++ zlib1g-dev libjpeg62-turbo-dev libpng-dev libsdl2-dev gettext)
missing=()
if command -v dpkg-query >/dev/null; then
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Building KESTREL needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# What the build can have depends on the headers present; when that
# changes (SDL2 or libpng installed or removed), configure again.
have() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ] && echo yes || echo no; }
found="window-headers=$(have SDL2/SDL.h) png-headers=$(have png.h)"
stamp="$build/view-found.txt"
if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$found" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
  echo "$found" >"$stamp"
  configured=1
fi
if [ -n "${configured:-}" ] || [ ! -x "$build/kestrel" ]; then
  echo "Building kestrel in $build ($(cat "$build/features.txt"))" >&2
fi
cmake --build "$build" -j"$(nproc)" --target kestrel make_samples >/dev/null

if [ ! -f "$build/samples/colours.tif" ]; then
  "$build/make_samples" "$build/samples"
fi

if [ "$#" -eq 0 ]; then
  exec "$build/kestrel" "$build/samples/colours.tif"
fi
exec "$build/kestrel" "$@"
