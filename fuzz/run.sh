#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers), replays the kept regression inputs through them, then runs
# each target for a fixed time on a fresh seed corpus, the three at once.
# Fails on any crash, sanitizer report, leak, hang or lost resource, and
# leaves the input that caused it in BUILD/findings.
#   bash fuzz/run.sh [SECONDS [BUILD]]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
build="${2:-$root/build-fuzz}"
jobs="${KESTREL_BUILD_JOBS:-$(nproc)}"

(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j"$jobs" --target read_path_fuzzer report_fuzzer config_fuzzer
ctest --test-dir "$build" --output-on-failure

work="$(mktemp -d)"
# The fuzz targets' scratch directories (input files, temporary strip files).
scratch="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work" "$scratch"' EXIT
export KESTREL_FUZZ_SCRATCH="$scratch"
bash "$here/make_seeds.sh" "$work/seeds"
findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"

run_target() {  # run_target TARGET SEEDS DICT MAX_LEN
  local t="$1" seeds="$2" dict="$3" max_len="$4"
  mkdir -p "$work/corpus-$t"
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="$max_len" -close_fd_mask=3 -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" "$work/corpus-$t" "$seeds" >"$work/$t.log" 2>&1
}

declare -A pids
run_target read_path "$work/seeds/tiff" "$here/tiff.dict" 16384 & pids[read_path]=$!
run_target report "$work/seeds/tiff" "$here/tiff.dict" 16384 & pids[report]=$!
run_target config "$work/seeds/config" "$here/config.dict" 2048 & pids[config]=$!

failed=0
for t in read_path report config; do
  status=0
  wait "${pids[$t]}" || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n 1)"
  echo "fuzz $t: ${execs:-?} executions in ${seconds} s, status $status"
  if [ "$status" -ne 0 ] || ls "$findings/$t-"* >/dev/null 2>&1; then
    failed=1
    echo "---- $t: finding" >&2
    grep -E -A40 '^==[0-9]+==|runtime error|^fuzz::|deadly signal|Timeout|out-of-memory' "$work/$t.log" | head -n 80 >&2 || tail -n 40 "$work/$t.log" >&2
    for f in "$findings/$t-"*; do
      [ -f "$f" ] || continue
      echo "input $f ($(stat -c %s "$f") bytes):" >&2
      od -A x -t x1z -v "$f" | head -n 40 >&2
    done
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a problem; the inputs are in $findings (keep each in fuzz/regressions once fixed)" >&2
  exit 1
fi
