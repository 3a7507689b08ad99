#!/usr/bin/env bash
# Builds the program, starts the local relay simulator and the program beside a copy of
# its data in ./run/, and stops the simulator when the program exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset default >/dev/null
# Only what the demo needs; `make test` builds the rest.
cmake --build --preset default -j2 --target pushdesk pushdesk-relay-sim

build="$root/build/default"
program="$build/src/main/pushdesk"
sim="$build/tools/relay-sim/pushdesk-relay-sim"
port=$(sed -n 's/^PUSHDESK_SIM_PORT:STRING=//p' "$build/CMakeCache.txt")
port=${port:-8360}
run_dir="$root/run"

# The program keeps post.ini and reads the workbook beside itself, so it runs from a
# copy; settings saved there survive the next run.
mkdir -p "$run_dir"
cp -f "$program" "$run_dir/pushdesk"
# The window is a module beside the program.
cp -f "$build/src/main/pushdesk-window.so" "$run_dir/"
if [ -f "$root/examples/讯桥发帖.xls" ] && [ ! -f "$run_dir/讯桥发帖.xls" ]; then
  cp "$root/examples/讯桥发帖.xls" "$run_dir/"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty): the window cannot be shown." >&2
  echo "        Run 'make run' from a desktop session, or try: xvfb-run -a make run" >&2
  exit 1
fi

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT INT TERM

if [ -x "$sim" ]; then
  mkdir -p "$run_dir/sim-data"
  "$sim" --port "$port" --version 1.0 --notice "欢迎使用推送台：本地模拟服务已启动。" \
    --account demo:demo123 --data "$run_dir/sim-data" &
  sim_pid=$!
  # The window asks for the version page at once: wait until the simulator answers.
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "relay simulator on 127.0.0.1:$port (account demo / demo123)"
else
  echo "run.sh: no relay simulator at $sim; the window starts without it." >&2
fi

(cd "$run_dir" && ./pushdesk)
