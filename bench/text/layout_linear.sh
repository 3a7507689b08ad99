#!/usr/bin/env bash
# The layout must stay linear: time per byte at 10 MB within 2x of that at 100 KB, for
# plain text and for text full of grapheme clusters.
# Takes the release build dir; compares the medians of CPU time per byte.
set -euo pipefail
build=${1:?build dir}
bin="$build/bench/text/bench_layout"
[ -x "$bin" ] || { echo "no $bin"; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bin" --benchmark_filter='BM_LayoutLongText(Clusters)?/(102400|10485760)$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$json"
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
per_byte = {tuple(r["run_name"].split("/")): r["time_per_byte"] * 1e9
            for r in runs if r.get("aggregate_name") == "median"}
ok = True
for name, what in (("BM_LayoutLongText", "plain text"), ("BM_LayoutLongTextClusters", "with clusters")):
    small, large = per_byte[(name, "102400")], per_byte[(name, "10485760")]
    ratio = large / small
    print(f"layout time per byte, {what}: 100 KB {small:.2f} ns, 10 MB {large:.2f} ns, "
          f"ratio {ratio:.2f} (limit 2.00)")
    ok = ok and ratio <= 2.0
sys.exit(0 if ok else 1)
PY
