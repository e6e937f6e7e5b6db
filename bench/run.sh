#!/usr/bin/env bash
# KESTREL beside its peers on the same files.
#
#   bash bench/run.sh [CACHE_DIR]
#
# Builds a release kestrel in build-bench/, makes the inputs once in
# CACHE_DIR (default build-bench/inputs; they are made deterministically from
# one plasma picture and kept between runs), then times every kind of file
# through kestrel -m0/-m1/-m2 (no screen, PNG snapshot, standard input from
# /dev/null) beside tiffcp -c none, tiff2rgba and vipsthumbnail (640 x 400
# out), all single-threaded, in interleaved rounds (bench/rounds.py): every
# command once a round, the order rotated, started without a shell. Prints
# the medians, the medians of the per-round ratios, the peak resident set of
# every kind and mode (kestrel -i2 included), and the targets with held or
# missed. An input that kestrel refuses is named with kestrel's message and
# not timed.
#
# Environment: RUNS (counted rounds, default 3) and WARMUP (rounds not
# counted, default 1); BENCH_CMAKE_ARGS, extra arguments for the build (for
# example -DKESTREL_WINDOW=OFF); KESTREL=PATH times that kestrel instead of
# building one; MICRO=1 also builds and runs the micro-benchmarks
# (bench/micro_bench.cpp, Google Benchmark) after the table.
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
need cmake tiffcp tiff2rgba vips vipsthumbnail python3 /usr/bin/time
# The ImageMagick binary itself, not a wrapper in front of it.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=$(command -v convert) || { echo "bench: convert is missing" >&2; exit 1; }

micro=${MICRO:-0}
if [ -z "${KESTREL:-}" ] || [ "$micro" = 1 ]; then
    echo "== configuring the Release build in $build"
    bench_option=-DKESTREL_BENCH=OFF
    [ "$micro" = 1 ] && bench_option=-DKESTREL_BENCH=ON
    # shellcheck disable=SC2086  # BENCH_CMAKE_ARGS is a list of arguments
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF "$bench_option" \
        ${BENCH_CMAKE_ARGS:-} >/dev/null
fi
if [ -n "${KESTREL:-}" ]; then
    kestrel=$(cd "$(dirname "$KESTREL")" && pwd)/$(basename "$KESTREL")
    [ -x "$kestrel" ] || { echo "bench: $KESTREL is not an executable" >&2; exit 1; }
else
    echo "== building kestrel in $build"
    cmake --build "$build" -j4 --target kestrel >/dev/null
    kestrel=$build/kestrel
fi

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
# The same picture as one grey channel of 32-bit floats (0 to 1, which
# SMinSampleValue and SMaxSampleValue say). ImageMagick ends with status 1
# after a warning about the Predictor tag, which it leaves out; the file is
# whole.
float_grey() {
    MAGICK_THREAD_LIMIT=1 "$magick" "$cache/photo-base.tif" -colorspace Gray -depth 32 \
        -define quantum:format=floating-point -compress none -define tiff:rows-per-strip=64 \
        "$cache/photo-float32-r64.tif" 2>/dev/null || [ -s "$cache/photo-float32-r64.tif" ]
}
sixteen_bits() {
    MAGICK_THREAD_LIMIT=1 "$magick" "$cache/photo-base.tif" -depth 16 -compress none \
        -define tiff:rows-per-strip=64 "$cache/photo-16bit-r64.tif"
}
# Twice as wide and twice as high, for the histogram's share of -m2
# (resized by libvips, which streams it; ImageMagick's default limits stop
# at that size).
large_picture() {
    VIPS_CONCURRENCY=1 vips resize "$cache/photo-base.tif" "$cache/large-base.tif" 2
    tiffcp -c none -r 32 "$cache/large-base.tif" "$cache/large-none-r32.tif"
    rm -f "$cache/large-base.tif"
}

make_input photo-base.tif photo_base
make_input photo-none-r64.tif tiffcp -c none -r 64 "$cache/photo-base.tif" "$cache/photo-none-r64.tif"
make_input photo-lzw2-r64.tif tiffcp -c lzw:2 -r 64 "$cache/photo-base.tif" "$cache/photo-lzw2-r64.tif"
make_input photo-zip2-r64.tif tiffcp -c zip:2 -r 64 "$cache/photo-base.tif" "$cache/photo-zip2-r64.tif"
make_input photo-zip-r64.tif tiffcp -c zip -r 64 "$cache/photo-base.tif" "$cache/photo-zip-r64.tif"
make_input photo-float32-r64.tif float_grey
make_input photo-tiles-lzw2-256.tif tiffcp -t -c lzw:2 -w 256 -l 256 "$cache/photo-base.tif" "$cache/photo-tiles-lzw2-256.tif"
make_input photo-16bit-r64.tif sixteen_bits
make_input photo-16bit-lzw2-r64.tif tiffcp -c lzw:2 -r 64 "$cache/photo-16bit-r64.tif" "$cache/photo-16bit-lzw2-r64.tif"
make_input photo-planes-lzw2-r64.tif tiffcp -p separate -c lzw:2 -r 64 "$cache/photo-base.tif" "$cache/photo-planes-lzw2-r64.tif"
make_input photo-jpeg-r64.tif tiffcp -c jpeg:90 -r 64 "$cache/photo-base.tif" "$cache/photo-jpeg-r64.tif"
make_input fax-g3.tif fax_page
make_input fax-g4.tif tiffcp -c g4 "$cache/fax-base.tif" "$cache/fax-g4.tif"
make_input small-640x400.tif small_picture
make_input large-none-r32.tif large_picture

# --- timing -----------------------------------------------------------------

python3 "$here/rounds.py" "$kestrel" "$cache" "$out" "$runs" "$warmup"

if [ "$micro" = 1 ]; then
    echo
    echo "== micro-benchmarks"
    if cmake --build "$build" -j4 --target kestrel_micro >/dev/null 2>&1; then
        "$build/bench/kestrel_micro" --benchmark_min_time=0.2 2>/dev/null
    else
        echo "bench: the micro-benchmarks need Google Benchmark (libbenchmark-dev)" >&2
    fi
fi
