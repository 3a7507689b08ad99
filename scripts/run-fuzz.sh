#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time; seeds come from fuzz/seeds/<target>.
# Leaks are judged with the same suppressions as the tests (tests/lsan.supp): a library's
# own leaks on damaged input are not ours to fix.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
found=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  found=$((found + 1))
  name=$(basename "$bin")
  work=$(mktemp -d)
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "== $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work.log" | tail -n 2 || true
  fi
  rm -rf "$work" "$work.log"
done
if [ "$found" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
exit $status
