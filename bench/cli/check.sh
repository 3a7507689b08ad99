#!/usr/bin/env bash
# `pushdesk check` of a 65,000-row workbook, with a journal that has every row accepted for
# the post.ini account (the worst case: a journal warning on every row). Goal: under 1 s.
# Usage: check.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
tool="$build/bench/posts/posts_bench_tool"
filler="$build/bench/journal/bench_journal"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/data/pushdesk" "$work/config"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
# post.ini lies beside the program: a copy of it gets its own ([配置名] name=demo).
cp "$build/src/main/pushdesk" "$work/prog/pushdesk"
printf '[\xc5\xe4\xd6\xc3\xc3\xfb]\r\nname=demo\r\ntime=1\r\n' > "$work/prog/post.ini"
book="$work/posts65000.xls"
"$tool" make "$book" 65000 >/dev/null
"$filler" fill "$work/data/pushdesk/journal.sqlite3" "$book"
# CPU time (user + system) beside the wall time: on a shared machine the wall time also
# counts the wait for a core.
timer=()
[[ -x /usr/bin/time ]] && timer=(/usr/bin/time -f '%U %S' -a -o "$work/cpu.txt")
times=()
for i in 1 2 3 4 5; do
  start=$EPOCHREALTIME
  "${timer[@]}" "$work/prog/pushdesk" check "$book" >"$work/out.txt" || true
  end=$EPOCHREALTIME
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
done
summary=$(tail -1 "$work/out.txt")
med=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
best=$(printf '%s\n' "${times[@]}" | sort -n | head -1)
cpu=""
if [[ -s "$work/cpu.txt" ]]; then
  cpu=$(grep -E '^[0-9.]+ [0-9.]+$' "$work/cpu.txt" | awk '{ printf "%.2f %.2f %.2f\n", $1 + $2, $1, $2 }' |
    sort -n | sed -n 3p | awk '{ printf "; CPU median %s s (user %s, system %s)", $1, $2, $3 }')
fi
echo "check of $summary: median $med s, best $best s$cpu"
awk -v m="$med" 'BEGIN { ok = m < 1.0; print (ok ? "goal met: < 1.0 s" : "GOAL NOT MET"); exit (ok ? 0 : 1) }'
