#!/usr/bin/env bash
# `pushdesk check` of a 65,000-row workbook, with a journal that has every row accepted for
# the post.ini account (the worst case: a journal warning on every row), against the import
# of the same workbook alone as a whole process (posts_import_once). Both take turns, RUNS
# rounds after one warm-up each; CPU time (user + system, from the shell's `time`, to the
# millisecond) beside the wall time, since on a shared machine the wall time also counts the
# wait for a core. The same check without a journal is shown for the journal's share.
# Goals: check's CPU at most 2.5x the import's; check under 1 s wall.
# The verdict is printed; the exit status stays 0 so that `make bench` goes on.
# Usage: check.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
tool="$build/bench/posts/posts_bench_tool"
once="$build/bench/posts/posts_import_once"
filler="$build/bench/journal/bench_journal"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/data/pushdesk" "$work/empty" "$work/config"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
# post.ini lies beside the program: a copy of it gets its own ([配置名] name=demo).
cp "$build/src/main/pushdesk" "$work/prog/pushdesk"
printf '[\xc5\xe4\xd6\xc3\xc3\xfb]\r\nname=demo\r\ntime=1\r\n' >"$work/prog/post.ini"
book="$work/posts65000.xls"
"$tool" make "$book" 65000 >/dev/null
"$filler" fill "$work/data/pushdesk/journal.sqlite3" "$book"

# One run, appended to FILE as "wall_s cpu_s user_s system_s".
TIMEFORMAT='%3R %3U %3S'
timed() {
  local file=$1; shift
  { time "$@" >"$work/out.txt" 2>/dev/null; } 2>"$work/t" || true
  awk '{ printf "%s %.3f %s %s\n", $1, $2 + $3, $2, $3 }' "$work/t" >>"$file"
}
check() { "$work/prog/pushdesk" check "$book"; }
check_unjournaled() { XDG_DATA_HOME="$work/empty" "$work/prog/pushdesk" check "$book"; }
import_alone() { "$once" "$book"; }
RUNS=${RUNS:-7}
check >/dev/null 2>&1 || true
check_unjournaled >/dev/null 2>&1 || true
import_alone >/dev/null
for _ in $(seq "$RUNS"); do
  timed "$work/check" check
  timed "$work/bare" check_unjournaled
  timed "$work/import" import_alone
done
summary=$(check 2>/dev/null | tail -1 || true)
# Median of a column (1 wall, 2 CPU, 3 user, 4 system).
median() { awk -v c="$2" '{ print $c }' "$1" | sort -n | sed -n "$(((RUNS + 1) / 2))p"; }
best() { awk -v c="$2" '{ print $c }' "$1" | sort -n | head -1; }
echo "check of $summary: median $(median "$work/check" 1) s wall (best $(best "$work/check" 1) s)," \
  "CPU $(median "$work/check" 2) s (user $(median "$work/check" 3), system $(median "$work/check" 4))"
echo "check without a journal: median $(median "$work/bare" 1) s wall, CPU $(median "$work/bare" 2) s"
echo "import alone: median $(median "$work/import" 1) s wall, CPU $(median "$work/import" 2) s" \
  "(user $(median "$work/import" 3), system $(median "$work/import" 4))"
awk -v c="$(median "$work/check" 2)" -v b="$(median "$work/bare" 2)" -v i="$(median "$work/import" 2)" \
  -v w="$(median "$work/check" 1)" 'BEGIN {
  i = i > 0.001 ? i : 0.001
  printf "CPU of check / import: %.2fx (without a journal %.2fx)\n", c / i, b / i
  printf "goal <= 2.5x the import CPU: %s with the journal, %s without; goal < 1.0 s wall: %s\n",
    (c / i <= 2.5 ? "met" : "NOT MET"), (b / i <= 2.5 ? "met" : "NOT MET"), (w < 1.0 ? "met" : "NOT MET")
}'
