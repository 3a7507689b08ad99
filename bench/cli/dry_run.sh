#!/usr/bin/env bash
# Peak memory of `pushdesk run --dry-run` on a 65,000-row workbook (its output to a file)
# against the import of the same workbook alone as a whole process (posts_import_once):
# the dry run's rows and output go out as they are made, so it should hold little beyond
# the imported list. Peak resident size from /usr/bin/time, median of RUNS alternating
# runs. Goal: the dry run's peak at most 1.5x the import's. The start of each program
# (pushdesk --version; the import of a one-row CSV) is shown too: pushdesk also maps the
# libraries of its exchanges and its journal (libcurl and what it needs, SQLite, libsodium),
# though not the window's, which it loads only to start the window.
# The verdict is printed; the exit status stays 0 so that `make bench` goes on.
# Usage: dry_run.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
tool="$build/bench/posts/posts_bench_tool"
once="$build/bench/posts/posts_import_once"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/data" "$work/config"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
cp "$build/src/main/pushdesk" "$work/prog/pushdesk"
printf '[\xc5\xe4\xd6\xc3\xc3\xfb]\r\nname=demo\r\naid=12\r\ntime=1\r\n' >"$work/prog/post.ini"
book="$work/posts65000.xls"
"$tool" make "$book" 65000 >/dev/null

# One run, appended to FILE as "peak_kb wall_s cpu_s".
measured() {
  local file=$1; shift
  /usr/bin/time -f '%M %e %U %S' -o "$work/t" "$@" >"$work/out.txt"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/t" >>"$file"
}
printf 'a,b\nx,y\n' >"$work/one.csv"
RUNS=${RUNS:-5}
for _ in $(seq "$RUNS"); do
  measured "$work/start_import" "$once" "$work/one.csv"
  measured "$work/start_pushdesk" "$work/prog/pushdesk" --version
  measured "$work/import" "$once" "$book"
  measured "$work/dry" "$work/prog/pushdesk" run --dry-run "$book"
done
median() { awk -v c="$2" '{ print $c }' "$1" | sort -n | sed -n "$(((RUNS + 1) / 2))p"; }
output_mb=$(awk '{ s += length($0) + 1 } END { printf "%.0f", s / 1048576 }' "$work/out.txt")
awk -v d="$(median "$work/dry" 1)" -v i="$(median "$work/import" 1)" \
  -v sd="$(median "$work/start_pushdesk" 1)" -v si="$(median "$work/start_import" 1)" \
  -v dw="$(median "$work/dry" 2)" -v iw="$(median "$work/import" 2)" -v mb="$output_mb" 'BEGIN {
  printf "run --dry-run: peak %.1f MB, %s s wall (%s MB of output)\n", d / 1024, dw, mb
  printf "import alone:  peak %.1f MB, %s s wall\n", i / 1024, iw
  printf "at start: pushdesk %.1f MB, the import program %.1f MB\n", sd / 1024, si / 1024
  printf "peak of the dry run / the import: %.2fx (above each start: %.1f MB / %.1f MB, %.2fx)\n",
    d / i, (d - sd) / 1024, (i - si) / 1024, (d - sd) / (i - si)
  ok = d / i <= 1.5
  print (ok ? "goal met: <= 1.5x the import peak" : "GOAL NOT MET: <= 1.5x the import peak")
}'
