# Sourced by the scripts that run the real window on an X display against the simulator:
# a work folder with a saved interval (so the start-up raises no notice box), the
# simulator on a free port, and everything they started stopped at the end.
# Needs `build` set; gives `work`, `port`, `pids` and start_sim.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[\xc5\xe4\xd6\xc3\xc3\xfb]\r\ntime=1\r\n' >"$work/post.ini"

# start_sim ARGS...: the simulator on $port with these switches, once it answers.
start_sim() {
  "$build/tools/relay-sim/pushdesk-relay-sim" --port "$port" "$@" >"$work/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
}
