#!/usr/bin/env bash
# The same 65,000 rows of Chinese cells in two .xlsx layouts, each imported as a whole
# process (posts_import_once): as openpyxl saves them (inline strings, every non-ASCII
# character a numeric reference, a 60 MB sheet) against the shared-string layout of the
# desktop spreadsheet programs. Goal: the inline layout takes at most 1.1x the time of the
# shared-string one, judged on wall time and on CPU time (user + system, which stays fair
# when other work shares the machine). The two sides take turns, ROUNDS rounds of RUNS
# runs each after a warm-up; medians are compared. With valgrind installed (or
# CALLGRIND=1), the instruction counts of one run each are given too.
# Usage: layouts.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
once="$build/bench/posts/posts_import_once"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-10}
/usr/bin/python3 "$here/gen_bench_xlsx.py" "$work/inline.xlsx" >/dev/null
/usr/bin/python3 "$here/gen_bench_xlsx.py" "$work/shared.xlsx" --layout desktop >/dev/null

# One run, appended to the side's file as "wall_s cpu_s" (the shell's own timing, to the
# millisecond); the two sides must read the same.
run_once() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$once" "$work/$1.xlsx" >"$work/$1.out"; } 2>"$work/t"
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/t" >>"$work/$1.times"
}
"$once" "$work/inline.xlsx" >/dev/null
"$once" "$work/shared.xlsx" >/dev/null
: >"$work/inline.times" && : >"$work/shared.times"
for _ in $(seq "$ROUNDS"); do
  for _ in $(seq "$RUNS"); do
    run_once inline
    run_once shared
  done
done
if ! cmp -s "$work/inline.out" "$work/shared.out"; then
  echo "the two layouts read differently: $(cat "$work/inline.out") vs $(cat "$work/shared.out")"
  exit 1
fi
median() {  # column of a times file
  cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
iw=$(median "$work/inline.times" 1) ic=$(median "$work/inline.times" 2)
sw=$(median "$work/shared.times" 1) sc=$(median "$work/shared.times" 2)
instructions=""
if [ "${CALLGRIND:-auto}" != 0 ] && command -v valgrind >/dev/null; then
  count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$once" "$work/$1.xlsx" \
      >/dev/null 2>"$work/cg.log"
    sed -n 's/^summary: //p' "$work/cg"
  }
  instructions="$(count inline) $(count shared)"
fi
echo "posts/characters read: $(cat "$work/inline.out")"
awk -v iw="$iw" -v ic="$ic" -v sw="$sw" -v sc="$sc" -v ins="$instructions" \
    -v n="$((ROUNDS * RUNS))" 'BEGIN {
  printf "inline strings: %.3f s wall, %.3f s CPU | shared strings: %.3f s wall, %.3f s CPU (medians of %d)\n",
    iw, ic, sw, sc, n
  wall = iw / sw; cpu = ic / sc
  printf "inline / shared: %.2fx wall, %.2fx CPU", wall, cpu
  if (ins != "") {
    split(ins, i, " ")
    printf "; instructions %.2f G / %.2f G = %.2fx", i[1] / 1e9, i[2] / 1e9, i[1] / i[2]
  }
  printf "\n"
  ok = wall <= 1.1 && cpu <= 1.1
  print (ok ? "goal met: at most 1.1x the time" : "GOAL NOT MET: at most 1.1x the time")
  exit (ok ? 0 : 1)
}'
