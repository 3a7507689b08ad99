#!/usr/bin/env bash
# Whole-process imports, cold start each time, side by side with the Python readers:
#   .xlsx, 65,000 rows of Chinese text: pushdesk vs python3-openpyxl (read-only mode), in
#         two layouts of the same cells: as openpyxl saves them (inline strings, numeric
#         character references) and as the desktop spreadsheet programs save them
#         (shared strings in UTF-8);
#   .xls,  65,000 rows:                 pushdesk vs python3-xlrd.
# Median of 7 alternating runs after one warm-up each; wall time, peak RSS and minor page faults from
# /usr/bin/time. Goals: xlsx >= 10x openpyxl with peak < 150 MB; xls >= 5x xlrd.
# Usage: whole_process.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
once="$build/bench/posts/posts_import_once"
tool="$build/bench/posts/posts_bench_tool"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/gen_bench_xlsx.py" "$work/bench65000.xlsx" >/dev/null
/usr/bin/python3 "$here/gen_bench_xlsx.py" "$work/desktop65000.xlsx" --layout desktop >/dev/null
"$tool" make "$work/posts65000.xls" 65000 >/dev/null

# One run: "wall_s peak_kb minor_faults user_s sys_s output".
run_once() {
  /usr/bin/time -f '%e %M %R %U %S' -o "$work/t" "$@" >"$work/out"
  echo "$(cat "$work/t") $(tr ' ' '/' <"$work/out")"
}
# The median-wall run of one side as "wall_s peak_mb minor_faults output cpu_s"; CPU time
# (user + system) is given too, since wall time moves with the machine's load.
median_of() {
  sort -n "$1" | sed -n "$(( (RUNS + 1) / 2 ))p" |
    awk '{ printf "%s %.0f %s %s %.2f\n", $1, $2 / 1024, $3, $6, $4 + $5 }'
}
# Both sides take turns, RUNS rounds after one warm-up each, so a change in the machine's
# speed during the script falls on both alike. Sets ours and peer.
RUNS=${RUNS:-7}
compare() {
  local split=$1; shift
  local mine=("${@:1:split}") theirs=("${@:split+1}")
  "${mine[@]}" >/dev/null 2>&1
  "${theirs[@]}" >/dev/null 2>&1
  : >"$work/ours" && : >"$work/peer"
  for _ in $(seq "$RUNS"); do
    run_once "${mine[@]}" >>"$work/ours"
    run_once "${theirs[@]}" >>"$work/peer"
  done
  ours=$(median_of "$work/ours")
  peer=$(median_of "$work/peer")
}
report() {  # name, ours-line, theirs-line, goal ratio, memory cap (MB, 0 = none)
  awk -v name="$1" -v ours="$2" -v theirs="$3" -v goal="$4" -v cap="$5" 'BEGIN {
    split(ours, o, " "); split(theirs, t, " ")
    ratio = t[1] / (o[1] > 0.005 ? o[1] : 0.005)
    cpu_ratio = t[5] / (o[5] > 0.005 ? o[5] : 0.005)
    printf "%s: pushdesk %.2f s (cpu %.2f s), %d MB, %d faults, posts/chars %s | peer %.2f s (cpu %.2f s), %d MB, %d faults, posts/chars %s | %.1fx wall, %.1fx cpu\n",
      name, o[1], o[5], o[2], o[3], o[4], t[1], t[5], t[2], t[3], t[4], ratio, cpu_ratio
    ok = ratio >= goal && (cap == 0 || o[2] < cap)
    print (ok ? "  goal met" : "  GOAL NOT MET")
  }'
}
compare 2 "$once" "$work/bench65000.xlsx" \
  /usr/bin/python3 "$here/read_first_sheet.py" "$work/bench65000.xlsx" readonly
report ".xlsx (openpyxl layout) vs openpyxl read-only" "$ours" "$peer" 10 150
compare 2 "$once" "$work/desktop65000.xlsx" \
  /usr/bin/python3 "$here/read_first_sheet.py" "$work/desktop65000.xlsx" readonly
report ".xlsx (desktop layout) vs openpyxl read-only" "$ours" "$peer" 10 150
compare 2 "$once" "$work/posts65000.xls" \
  /usr/bin/python3 "$here/xlrd_read.py" "$work/posts65000.xls" 1
report ".xls vs xlrd" "$ours" "$peer" 5 0
