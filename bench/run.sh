#!/usr/bin/env bash
# KESTREL beside its peers on the same files.
#
#   bash bench/run.sh [CACHE_DIR]
#
# Builds a release kestrel in build-bench/, makes the inputs once in
# CACHE_DIR (default build-bench/inputs; they are made deterministically and
# kept between runs), then times, in one hyperfine run, kestrel -m0/-m1/-m2
# (no screen, PNG snapshot, standard input from /dev/null) and kestrel -i2
# beside tiffcp -c none, tiff2rgba, ImageMagick's ordered dither and chafa,
# all single-threaded. Prints the medians, the ratios kestrel / peer and the
# peak resident set of each command (from /usr/bin/time -v).
#
# Environment: RUNS (default 3) and WARMUP (default 1) for hyperfine;
# BENCH_CMAKE_ARGS, extra arguments for the build (for example
# -DKESTREL_WINDOW=OFF); MICRO=1 also builds and runs the micro-benchmarks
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
need cmake hyperfine tiffcp tiff2rgba chafa python3 /usr/bin/time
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

files=(photo-none-r64 photo-lzw2-r64 photo-lzw2-one photo-packbits-r64 photo-planes-lzw2-r64 photo-tiles-lzw2-256 fax-g3
    small-640x400)

# --- commands ---------------------------------------------------------------

# name|command; {f} is the input file, {o} a per-command output stem.
commands=(
    "kestrel -m1|$kestrel -m1 {f} </dev/null"
    "kestrel -m2|$kestrel -m2 {f} </dev/null"
    "kestrel -m0|$kestrel -m0 {f} </dev/null"
    "kestrel -i2|$kestrel -i2 {f} </dev/null"
    "tiffcp -c none|tiffcp -c none {f} {o}.tif"
    "tiff2rgba|tiff2rgba {f} {o}.tif"
    "convert dither|MAGICK_THREAD_LIMIT=1 $magick {f} -resize 640x400 -ordered-dither o4x4,2,4,2 {o}.png"
    "chafa|chafa --threads 1 --colors 16 --size 160x50 {f}"
)

export KESTREL_SCREEN=none
hf_args=()
list=$out/commands.txt
: >"$list"
for f in "${files[@]}"; do
    for entry in "${commands[@]}"; do
        name=${entry%%|*}
        cmd=${entry#*|}
        stem=$out/$f-$(echo "$name" | tr -c 'a-z0-9\n' '_')
        cmd=${cmd//\{f\}/$cache/$f.tif}
        cmd=${cmd//\{o\}/$stem}
        case $name in kestrel\ -m*) cmd="KESTREL_SNAPSHOT=$stem.png $cmd" ;; esac
        hf_args+=(--command-name "$f: $name" "$cmd")
        printf '%s\t%s\t%s\n' "$f" "$name" "$cmd" >>"$list"
    done
done

echo "== peak resident set (/usr/bin/time -v, one run each)"
rss=$out/rss.txt
: >"$rss"
while IFS=$'\t' read -r f name cmd; do
    /usr/bin/time -v -o "$out/time.txt" sh -c "$cmd" >/dev/null 2>&1 || true
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time.txt")
    printf '%s\t%s\t%s\n' "$f" "$name" "${kb:-?}" >>"$rss"
done <"$list"

echo "== timing ($(nproc) cores; hyperfine --runs $runs --warmup $warmup)"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$out/times.json" "${hf_args[@]}" >"$out/hyperfine.txt"

python3 "$here/table.py" "$out/times.json" "$rss" "$(nproc)"

if [ "$micro" = 1 ]; then
    echo
    echo "== micro-benchmarks"
    if cmake --build "$build" -j4 --target kestrel_micro >/dev/null 2>&1; then
        "$build/bench/kestrel_micro" --benchmark_min_time=0.2 2>/dev/null
    else
        echo "bench: the micro-benchmarks need Google Benchmark (libbenchmark-dev)" >&2
    fi
fi
