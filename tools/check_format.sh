#!/usr/bin/env bash
# Checks that every C++ source of the project is laid out as .clang-format
# says; prints the files that are not and exits 1. With --fix, rewrites them.
#   bash tools/check_format.sh [--fix]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# The layout is the one clang-format 14 makes; another version lays some
# constructs out differently, so it is not asked (except in CI, which fails).
version="$(clang-format --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')"
if [ "$version" != "14" ]; then
  echo "layout not checked: clang-format ${version:-?} here, the layout is clang-format 14's" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 0
fi
mapfile -t files < <(find app colour display kit tests fuzz bench tools -name '*.cpp' -o -name '*.hpp' | sort)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "not laid out as .clang-format says (bash tools/check_format.sh --fix rewrites them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "layout: ${#files[@]} files as .clang-format says"
