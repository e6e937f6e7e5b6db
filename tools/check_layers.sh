#!/usr/bin/env bash
# The include directions between directories: a file may include the
# headers of its own directory and of the directories listed for it below,
# nothing else. Fails, naming each include that goes another way.
# Usage: bash tools/check_layers.sh [ROOT] (default: the tree this script is in).
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# directory: the other directories its files may include from.
declare -A allowed=(
  [kit]=""
  [kit/codec]="kit"
  [kit/write]="kit"
  [colour]="kit kit/codec"
  [display/pc98]=""
  [display]="display/pc98 colour kit"
  [display/monitor]="display/pc98 kit kit/write"
  [app]="colour display display/monitor kit kit/codec"
  [tools]="kit kit/write"
)
# Tests, fuzz targets and benchmarks reach into every layer.
free_dirs="tests fuzz bench"

bad=0
while IFS= read -r file; do
  dir="$(dirname "$file")"
  top="${dir%%/*}"
  case " $free_dirs " in *" $top "*) continue ;; esac
  if [ -z "${allowed[$dir]+set}" ]; then
    echo "check_layers: $file: directory $dir has no entry in tools/check_layers.sh" >&2
    bad=1
    continue
  fi
  while IFS= read -r include; do
    inc_dir="$(dirname "$include")"
    [ "$inc_dir" = "." ] && inc_dir="$dir"
    [ "$inc_dir" = "$dir" ] && continue
    case " ${allowed[$dir]} " in *" $inc_dir "*) continue ;; esac
    echo "check_layers: $file includes $include: $dir may not include from $inc_dir" >&2
    bad=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\(\(kit\|colour\|display\|app\|tools\)\/[^">]*\)[">].*/\1/p' "$root/$file")
done < <(cd "$root" && find app colour display kit tools tests fuzz bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null | sort)

if [ "$bad" -ne 0 ]; then
  echo "check_layers: includes against the layer directions" >&2
  exit 1
fi
echo "check_layers: every include follows the layer directions"
