#!/usr/bin/env bash
# Installs what the tests need when it is missing, builds, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build-check"

# Debian packages the build and the tests use (the oracles among them).
packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-tools imagemagick
          python3-pil clang-format locales libsdl2-dev xvfb xdotool x11-apps gettext man-db dpkg-dev mmdebstrap)
commands=(cmake g++ clang++ clang-format msgfmt xgettext man dpkg-shlibdeps mmdebstrap tiffcp tiffinfo tiffdump tiff2rgba fax2tiff Xvfb xdotool xwd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "The tests need these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
for c in "${commands[@]}"; do
  command -v "$c" >/dev/null || { echo "missing command after install: $c" >&2; exit 1; }
done
# ImageMagick's convert must be the real one, not a stand-in earlier on PATH.
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "convert on PATH is not ImageMagick: $(command -v convert)" >&2
  exit 1
fi
/usr/bin/python3 -c 'import PIL' || { echo "python3-pil is missing" >&2; exit 1; }

# A Shift_JIS locale for the output-encoding test. When the system has
# none, it is made in a private directory (localedef needs no root there)
# and found through LOCPATH, which the tests inherit.
if [ "$(LC_ALL=ja_JP.SJIS locale charmap 2>/dev/null)" != "SHIFT_JIS" ]; then
  export LOCPATH="$build/locales"
  mkdir -p "$LOCPATH"
  if [ "$(LC_ALL=ja_JP.SJIS locale charmap 2>/dev/null)" != "SHIFT_JIS" ]; then
    # localedef warns that Shift_JIS is not ASCII-compatible and exits 1.
    localedef -f SHIFT_JIS -i ja_JP "$LOCPATH/ja_JP.SJIS" 2>/dev/null || true
  fi
  if [ "$(LC_ALL=ja_JP.SJIS locale charmap 2>/dev/null)" != "SHIFT_JIS" ]; then
    echo "could not make the ja_JP.SJIS locale in $LOCPATH (is the locales package installed?)" >&2
    exit 1
  fi
fi

# The layout of every source file, before anything is built.
bash "$here/tools/check_format.sh"

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR="$werror" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The build without the window monitor (no SDL2) must compile as well.
cmake -S "$here" -B "$build-nowindow" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR="$werror" \
  -DKESTREL_WINDOW=OFF -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build-nowindow" -j"$(nproc)" --target kestrel

# The whole suite again under the address and undefined-behaviour
# sanitizers (the asan preset); any finding ends the test that made it.
# Warnings are held to account by the build above; the sanitizers' code
# makes the compiler see uninitialised values where there are none.
(cd "$here" && cmake --preset asan -B "$build-asan" -DKESTREL_WERROR=OFF >/dev/null)
cmake --build "$build-asan" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build-asan" --output-on-failure -j"$(nproc)"

# The fuzz targets (the fuzz preset): the kept regression inputs, then each
# target for a fixed time; any crash, sanitizer report or leak fails.
bash "$here/fuzz/run.sh" "${KESTREL_FUZZ_SECONDS:-60}" "$build-fuzz"

# The Debian package, installed with apt-get in a fresh minimal root made
# from the mirror this machine uses (a few minutes).
bash "$here/tests/package/fresh_root.sh" "$build"
