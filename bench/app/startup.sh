#!/usr/bin/env bash
# Time from process start to the window shown: with the version page on the local relay
# simulator, with a version host that refuses connections, and with one that accepts and
# never answers (held by the 3-second limit of the version request).
# Usage: bench/app/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?build dir}
runs=${2:-10}
probe="$build/bench/app/app_startup_probe"
sim="$build/tools/relay-sim/pushdesk-relay-sim"
if [ ! -x "$probe" ]; then
  echo "startup.sh: $probe is missing (build the release preset)" >&2
  exit 1
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

measure() {  # label host runs
  local label=$1 host=$2 n=$3 times=()
  for _ in $(seq "$n"); do
    times+=("$("$probe" --version-host "$host" --launched-ns "$(date +%s%N)" 2>/dev/null)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" -v n="$n" '
    { t[NR] = $1 }
    END { printf "%-34s runs %2d  median %7.1f ms  min %7.1f ms  max %7.1f ms\n",
                 label, n, t[int((NR + 1) / 2)], t[1], t[NR] }'
}

data=$(mktemp -d)
if [ -x "$sim" ]; then
  port=$(free_port)
  "$sim" --port "$port" --version 1.0 --notice "bench" --data "$data" >/dev/null 2>&1 &
  pids+=($!)
  wait_port "$port"
  measure "version page on the simulator" "127.0.0.1:$port" "$runs"
else
  echo "startup.sh: no relay simulator at $sim; skipping the simulator case" >&2
fi

measure "version host refuses" "127.0.0.1:$(free_port)" "$runs"

silent=$(free_port)
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' "$silent" &
pids+=($!)
wait_port "$silent"
measure "version host never answers" "127.0.0.1:$silent" 3
rm -rf "$data"
