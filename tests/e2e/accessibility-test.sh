#!/usr/bin/env bash
# Reads the running window over AT-SPI, from outside the process: the frame, the names of
# the edit fields, one-line captions, the read-only kind boxes, the login result and the
# countdown caption. Starts its own X display and D-Bus session when it has none.
# Usage: tests/e2e/accessibility-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$build"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$build"
fi
source "$here/window-test-lib.sh"
cp "$here/../posts/fixtures/gap.xls" "$work/讯桥发帖.xls"
start_sim --version 1.0 --notice "accessibility" --account demo:demo123
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
# Countdown steps of 200 ms: the captions are the real ones, only faster.
"$build/tests/e2e/e2e_demo_driver" "$work" "127.0.0.1:$port" 200 >"$work/driver.log" 2>&1 &
pids+=($!)
# Debian's interpreter, which python3-pyatspi is installed for.
/usr/bin/python3 "$here/accessibility_probe.py" e2e_demo_driver || { cat "$work/driver.log" "$work/sim.log" >&2; exit 1; }
