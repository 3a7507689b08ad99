#!/usr/bin/env bash
# Import of a 65,000-row workbook (four columns, mixed CJK and ASCII text) into the post
# list, side by side with python3-xlrd reading the same cells. Goals: under 1.0 s, at
# least 3x faster than xlrd, peak memory under 200 MB. Usage: import.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
tool="$build/bench/posts/posts_bench_tool"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book="$work/posts65000.xls"
"$tool" make "$book" 65000
ours=$("$tool" import "$book" 5)
theirs=$(/usr/bin/python3 "$here/xlrd_read.py" "$book" 5)
echo "pushdesk import : $ours"
echo "python3-xlrd    : $theirs"
# Into the window's table view as well, when the tool was built with the Qt shell.
view=""
if view=$("$tool" import-view "$book" 3 2>/dev/null); then
  echo "into the view   : $view"
fi
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v ours="$(field median_s "$ours")" -v theirs="$(field median_s "$theirs")" \
    -v rss="$(field peak_rss_mb "$ours")" -v r1="$(field rows "$ours")" -v r2="$(field rows "$theirs")" \
    -v shown="$(field median_s "$view")" 'BEGIN {
  ratio = theirs / ours
  printf "rows %d vs %d; median %.3f s vs %.3f s: %.1fx faster; peak %.0f MB\n", r1, r2, ours, theirs, ratio, rss
  ok = (r1 == r2 && r1 == 65000 && ours < 1.0 && ratio >= 3 && rss < 200)
  # The import into the table view, as the window runs it, must stay under 1 s too.
  if (shown != "") ok = ok && shown < 1.0
  print (ok ? "goals met: < 1.0 s, >= 3x xlrd, < 200 MB" : "GOALS NOT MET")
  exit (ok ? 0 : 1)
}'
