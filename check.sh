#!/usr/bin/env bash
# Installs what the tests need when it is missing, builds, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/build-check"

# Debian packages the build and the tests use (the oracles among them).
packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev
          pkg-config libisal-dev libzstd-dev liblzma-dev libwebp-dev liblerc-dev libjbig-dev libtiff-tools imagemagick
          python3-pil clang-format locales libsdl2-dev xvfb xdotool x11-apps gettext man-db dpkg-dev mmdebstrap time)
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

# The stages. Each runs to its end or to its first failing command (each
# in a subshell with errexit); a failed stage does not stop the others,
# and the run ends by listing the stages that failed. A stage that needs
# another's result (the suite needs the build) is counted failed, not
# run, when that one failed.
jobs="$(nproc)"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# The program's own settings in the caller's shell (a KESTREL_SCREEN of
# theirs, a desktop's display, tmux) stay out of every stage; the tests set
# what they need.
unset KESTREL_SCREEN KESTREL_SNAPSHOT KESTREL_PAGE TIFF_TEMP TMP DISPLAY WAYLAND_DISPLAY TMUX

failed=()
not_run=()
declare -A stage_ok

run_stage() {  # run_stage NAME [after=OTHER] COMMAND...
  local name="$1" after=""
  shift
  case "${1:-}" in after=*) after="${1#after=}"; shift ;; esac
  if [ -n "$after" ] && [ "${stage_ok[$after]:-no}" != yes ]; then
    echo "==== $name: not run ($after failed)" >&2
    failed+=("$name (not run: $after failed)")
    stage_ok[$name]=no
    return 0
  fi
  echo "==== $name"
  local start status=0
  start=$(date +%s)
  set +e
  (set -e; "$@")
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    stage_ok[$name]=yes
    echo "==== $name: passed in $(( $(date +%s) - start )) s"
  elif [ "$status" -eq 77 ]; then
    # The stage could not run on this machine and said why.
    stage_ok[$name]=no
    not_run+=("$name")
    echo "==== $name: NOT RUN on this machine (see above)" >&2
  else
    stage_ok[$name]=no
    failed+=("$name")
    echo "==== $name: FAILED (status $status) after $(( $(date +%s) - start )) s" >&2
  fi
}

# The layout of every source file.
stage_layout() { bash "$here/tools/check_format.sh"; }

# The include directions between directories.
stage_layers() { bash "$here/tools/check_layers.sh" "$here"; }

stage_build() {
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR="$werror" >/dev/null
  cmake --build "$build" -j"$jobs"
}
stage_suite() { ctest --test-dir "$build" --output-on-failure -j"$jobs"; }

# The build without the window monitor (no SDL2) must compile as well;
# only the program is built.
stage_nowindow() {
  cmake -S "$here" -B "$build-nowindow" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR="$werror" \
    -DKESTREL_WINDOW=OFF -DKESTREL_TESTS=OFF >/dev/null
  cmake --build "$build-nowindow" -j"$jobs" --target kestrel
}

# The build without the codec libraries (ZSTD, LZMA, WebP, LERC, JBIG) must
# compile as well, and refuse those compressions by name: the library
# files' tests expect the refusal in such a build.
stage_nocodecs() {
  cmake -S "$here" -B "$build-nocodecs" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR="$werror" \
    -DKESTREL_ZSTD=OFF -DKESTREL_LZMA=OFF -DKESTREL_WEBP=OFF -DKESTREL_LERC=OFF -DKESTREL_JBIG=OFF >/dev/null
  cmake --build "$build-nocodecs" -j"$jobs" --target kestrel app_tests
  ctest --test-dir "$build-nocodecs" --output-on-failure -j"$jobs" -R 'Files/LibraryFiles\.'
}

# The whole suite again under the address and undefined-behaviour
# sanitizers (the asan preset); any finding ends the test that made it.
# Warnings are held to account by the build above; the sanitizers' code
# makes the compiler see uninitialised values where there are none.
stage_asan_build() {
  (cd "$here" && cmake --preset asan -B "$build-asan" -DKESTREL_WERROR=OFF >/dev/null)
  cmake --build "$build-asan" -j"$jobs"
}
stage_asan_suite() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build-asan" --output-on-failure -j"$jobs"
}

# The fuzz targets (the fuzz preset): the kept regression inputs, then each
# target for a fixed time; any crash, sanitizer report or leak fails.
stage_fuzz() { bash "$here/fuzz/run.sh" "${KESTREL_FUZZ_SECONDS:-60}" "$build-fuzz"; }

# The Debian package, installed with apt-get in a fresh minimal root made
# from the mirror this machine uses (a few minutes).
stage_package() { bash "$here/tests/package/fresh_root.sh" "$build"; }

run_stage layout stage_layout
run_stage layers stage_layers
run_stage build stage_build
run_stage suite after=build stage_suite
run_stage no-window stage_nowindow
run_stage no-codecs stage_nocodecs
run_stage asan-build stage_asan_build
run_stage asan-suite after=asan-build stage_asan_suite
run_stage fuzz stage_fuzz
run_stage package after=build stage_package

if [ "${#failed[@]}" -gt 0 ]; then
  echo "check.sh: ${#failed[@]} stage(s) failed:" >&2
  for f in "${failed[@]}"; do echo "  $f" >&2; done
  exit 1
fi
if [ "${#not_run[@]}" -gt 0 ]; then
  echo "check.sh: every stage that ran passed; not run on this machine: ${not_run[*]}"
else
  echo "check.sh: every stage passed"
fi
