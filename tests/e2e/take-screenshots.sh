#!/usr/bin/env bash
# Takes docs/img/window.png (signed in, before the import), docs/img/run.png (the window
# mid-run) and docs/img/timeline.png (the simulator's timeline page) under a virtual X
# display, against the simulator on the demo's port (8360, or SCREENSHOT_PORT), so the
# footer shows what `make run` shows. Needs xvfb and imagemagick (and LibreOffice for
# another port).
# Usage: tests/e2e/take-screenshots.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1000x1000x24" "$0" "$build"
fi
port=${SCREENSHOT_PORT:-8360}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/run" "$root/docs/img"
# The sample workbook, with its picture addresses on this port (the one kept in examples/
# points at 8360; another port needs LibreOffice to make it anew).
if [ "$port" = 8360 ] && [ -f "$root/examples/讯桥发帖.xls" ]; then
  cp "$root/examples/讯桥发帖.xls" "$work/run/"
else
  bash "$root/examples/make-sample.sh" "$port" "$work/run/讯桥发帖.xls" >/dev/null
fi
# A saved interval of 1, as after the first start's warning has been answered.
printf '[\xc5\xe4\xd6\xc3\xc3\xfb]\r\ntime=1\r\n' >"$work/run/post.ini"
"$build/tools/relay-sim/pushdesk-relay-sim" --port "$port" --version 1.0 \
  --notice "欢迎使用推送台：本地模拟服务已启动。" --account demo:demo123 &
pids+=($!)
sleep 1
"$build/tests/e2e/e2e_demo_driver" "$work/run" "127.0.0.1:$port" 150 login-only &
driver=$!
pids+=($driver)
sleep 6
import -window root "$work/window-full.png"
convert "$work/window-full.png" -trim +repage "$root/docs/img/window.png"
kill "$driver"
wait "$driver" 2>/dev/null || true
"$build/tests/e2e/e2e_demo_driver" "$work/run" "127.0.0.1:$port" 150 &
pids+=($!)
sleep 25
import -window root "$work/run-full.png"
# The window sits at the top left of an otherwise black screen.
convert "$work/run-full.png" -trim +repage "$root/docs/img/run.png"
sleep 30
"$build/tests/e2e/e2e_demo_driver" --timeline "$port" &
pids+=($!)
sleep 6
import -window root "$work/timeline-full.png"
convert "$work/timeline-full.png" -trim +repage "$root/docs/img/timeline.png"
echo "docs/img/window.png, docs/img/run.png and docs/img/timeline.png written"
