#!/usr/bin/env bash
# Hostile workbooks at twice their size take at most twice the time (within 2.5x): each
# shape at scale 1 and 2, imported as a whole process. The verdict is on instructions
# counted by callgrind, which a busy machine does not disturb; the wall time (median of
# three runs) is shown beside them.
# Usage: hostile_linear.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
here=$(cd "$(dirname "$0")" && pwd)
once="$build/bench/posts/posts_import_once"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() {
  local file=$1 t=()
  for i in 1 2 3; do
    local start=$EPOCHREALTIME
    "$once" "$file" >/dev/null 2>&1 || true
    local end=$EPOCHREALTIME
    t+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 2p
}
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$once" "$1" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
status=0
printf '%-12s %9s %9s %15s %15s %6s\n' shape "1x s" "2x s" "1x instr" "2x instr" ratio
for shape in attribute text comment attributes namespaces nesting ampersands shared ods-spaces csv; do
  ext=xlsx
  [[ $shape == ods-* ]] && ext=ods
  [[ $shape == csv ]] && ext=csv
  python3 "$here/gen_hostile.py" "$shape" 1 "$work/a.$ext"
  python3 "$here/gen_hostile.py" "$shape" 2 "$work/b.$ext"
  one=$(median "$work/a.$ext")
  two=$(median "$work/b.$ext")
  i1=$(instructions "$work/a.$ext")
  i2=$(instructions "$work/b.$ext")
  ratio=$(awk -v a="$i1" -v b="$i2" 'BEGIN { printf "%.2f", b / a }')
  ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 2.5 ? "ok" : "SUPER-LINEAR") }')
  [[ $ok == ok ]] || status=1
  printf '%-12s %9s %9s %15s %15s %6s %s\n' "$shape" "$one" "$two" "$i1" "$i2" "$ratio" "$ok"
done
exit $status
