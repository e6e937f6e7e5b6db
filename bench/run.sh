#!/usr/bin/env bash
# KESTREL beside its peers on the same files.
#
#   bash bench/run.sh [CACHE_DIR]
#
# Builds a release kestrel in build-bench/, makes the inputs once in
# CACHE_DIR (default build-bench/inputs; they are made deterministically and
# kept between runs), then times kestrel -m0/-m1/-m2 (no screen, PNG
# snapshot, standard input from /dev/null) and kestrel -i2 beside tiffcp -c
# none, tiff2rgba, ImageMagick's ordered dither and chafa, all
# single-threaded, in interleaved rounds (bench/rounds.py): every command
# once a round, the order rotated. Prints the medians, the medians of the
# per-round ratios kestrel / peer, the peak resident set of each command,
# and the targets with held or missed. An input that kestrel refuses (the
# later paths: Deflate, 16-bit, JPEG) is named with kestrel's message and not
# timed.
#
# Environment: RUNS (counted rounds, default 3) and WARMUP (rounds not
# counted, default 1); BENCH_CMAKE_ARGS, extra arguments for the build (for
# example -DKESTREL_WINDOW=OFF); MICRO=1 also builds and runs the
# micro-benchmarks (bench/micro_bench.cpp, Google Benchmark) after the table.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
cache=${1:-$build/inputs}
runs=${RUNS:-3}
warmup=${WARMUP:-1}

need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
    done
}
need cmake tiffcp tiff2rgba chafa python3 /usr/bin/time
# The ImageMagick binary itself, not a wrapper in front of it.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=$(command -v convert) || { echo "bench: convert is missing" >&2; exit 1; }

echo "== building kestrel (Release) in $build"
micro=${MICRO:-0}
bench_option=-DKESTREL_BENCH=OFF
[ "$micro" = 1 ] && bench_option=-DKESTREL_BENCH=ON
# shellcheck disable=SC2086  # BENCH_CMAKE_ARGS is a list of arguments
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF "$bench_option" \
    ${BENCH_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j4 --target kestrel >/dev/null
kestrel=$build/kestrel

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
out=$cache/out
mkdir -p "$out"

# --- inputs -----------------------------------------------------------------

make_input() {  # name, then the command that writes $cache/name
    local name=$1
    shift
    if [ ! -s "$cache/$name" ]; then
        echo "== making $name"
        "$@"
    fi
}

photo_base() {
    MAGICK_THREAD_LIMIT=1 "$magick" -seed 1 -size 6000x4000 plasma:fractal -depth 8 -type TrueColor \
        -density 72 -units PixelsPerInch -compress none -define tiff:rows-per-strip=64 "$cache/photo-base.tif"
}
fax_page() {
    MAGICK_THREAD_LIMIT=1 "$magick" -seed 2 -size 1728x2200 plasma:fractal -colorspace Gray -threshold 55% -depth 1 \
        -type Bilevel -density 204x196 -units PixelsPerInch -compress none "$cache/fax-base.tif"
    tiffcp -c g3:1d -r 2200 "$cache/fax-base.tif" "$cache/fax-g3.tif"
}
small_picture() {
    MAGICK_THREAD_LIMIT=1 "$magick" -seed 3 -size 640x400 plasma:fractal -depth 8 -type TrueColor \
        -density 72 -units PixelsPerInch -compress none -define tiff:rows-per-strip=400 "$cache/small-640x400.tif"
}

make_input photo-base.tif photo_base
make_input photo-none-r64.tif tiffcp -c none -r 64 "$cache/photo-base.tif" "$cache/photo-none-r64.tif"
make_input photo-lzw2-r64.tif tiffcp -c lzw:2 -r 64 "$cache/photo-base.tif" "$cache/photo-lzw2-r64.tif"
make_input photo-lzw2-one.tif tiffcp -c lzw:2 -r 4000 "$cache/photo-base.tif" "$cache/photo-lzw2-one.tif"
make_input photo-packbits-r64.tif tiffcp -c packbits -r 64 "$cache/photo-base.tif" "$cache/photo-packbits-r64.tif"
make_input photo-planes-lzw2-r64.tif tiffcp -p separate -c lzw:2 -r 64 "$cache/photo-base.tif" "$cache/photo-planes-lzw2-r64.tif"
make_input photo-tiles-lzw2-256.tif tiffcp -t -c lzw:2 -w 256 -l 256 "$cache/photo-base.tif" "$cache/photo-tiles-lzw2-256.tif"
make_input fax-g3.tif fax_page
make_input small-640x400.tif small_picture

make_input photo-zip-r64.tif tiffcp -c zip:2 -r 64 "$cache/photo-base.tif" "$cache/photo-zip-r64.tif"
make_input photo-16bit-r64.tif env MAGICK_THREAD_LIMIT=1 "$magick" "$cache/photo-base.tif" -depth 16 \
    -compress none -define tiff:rows-per-strip=64 "$cache/photo-16bit-r64.tif"
make_input photo-jpeg-r64.tif tiffcp -c jpeg:90 -r 64 "$cache/photo-base.tif" "$cache/photo-jpeg-r64.tif"

# --- timing -----------------------------------------------------------------

python3 "$here/rounds.py" "$kestrel" "$magick" "$cache" "$out" "$runs" "$warmup"

if [ "$micro" = 1 ]; then
    echo
    echo "== micro-benchmarks"
    if cmake --build "$build" -j4 --target kestrel_micro >/dev/null 2>&1; then
        "$build/bench/kestrel_micro" --benchmark_min_time=0.2 2>/dev/null
    else
        echo "bench: the micro-benchmarks need Google Benchmark (libbenchmark-dev)" >&2
    fi
fi
