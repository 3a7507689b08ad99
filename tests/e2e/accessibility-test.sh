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
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$here/../posts/fixtures/gap.xls" "$work/讯桥发帖.xls"
# A saved interval, so the start-up raises no notice box.
printf '[\xc5\xe4\xd6\xc3\xc3\xfb]\r\ntime=1\r\n' >"$work/post.ini"
"$build/tools/relay-sim/pushdesk-relay-sim" --port "$port" --version 1.0 \
  --notice "accessibility" --account demo:demo123 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
# Countdown steps of 200 ms: the captions are the real ones, only faster.
"$build/tests/e2e/e2e_demo_driver" "$work" "127.0.0.1:$port" 200 >"$work/driver.log" 2>&1 &
pids+=($!)
# Debian's interpreter, which python3-pyatspi is installed for.
/usr/bin/python3 "$here/accessibility_probe.py" e2e_demo_driver || { cat "$work/driver.log" "$work/sim.log" >&2; exit 1; }
