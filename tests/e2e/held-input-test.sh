#!/usr/bin/env bash
# Drives the real window with real X events (xdotool) while a login waits on a slow
# sign-out, and checks that what the user did meanwhile takes effect afterwards, in order:
# a click on 保存密码 followed by a move of the pointer, by a click on 登录, or by the
# window being unmapped and mapped again (what minimising and restoring does), and keys
# typed into the field clicked before them.
# Starts its own X display when it has none. Usage: tests/e2e/held-input-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$build"
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-test-lib.sh"
fail() {
  echo "FAIL: $*" >&2
  echo "--- driver:" >&2
  cat "$work/driver.log" >&2
  exit 1
}

start_sim --account demo:demo123 --delay-route "index_logout:2500"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
"$build/tests/e2e/e2e_demo_driver" "$work" "127.0.0.1:$port" 200 watch >"$work/driver.log" 2>&1 &
driver=$!
pids+=($driver)

lines() { grep -c -- "$1" "$work/driver.log" || true; }
wait_lines() {  # PATTERN COUNT SECONDS
  local until=$((SECONDS + $3))
  while [ "$(lines "$1")" -lt "$2" ]; do
    [ $SECONDS -lt $until ] || fail "waited for $2 line(s) '$1'"
    sleep 0.1
  done
}
wait_lines '^ready' 1 30
win=$(xdotool search --pid "$driver" --onlyvisible --name '推送台' | head -n 1)
[ -n "$win" ] || fail "no window of the driver"

# Places in the window (its client area): 保存密码 is at 26,92 in 分组框1 (6,4), 登录 at
# 123,95, the aid field at 6,27 in 分组框2 (194,4) and 180,250 lies on the post list.
click_at() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
save_password() { click_at 60 108; }
login() { click_at 153 107; }
away() { xdotool mousemove --window "$win" 180 250; }

# Each case starts a login; the clicks go in while its sign-out is still unanswered.
begin_case() {  # LOGINS_SO_FAR
  login
  wait_lines '^登录 begins' $(($1 + 1)) 10
  sleep 0.5
}
# The login must still be running when the input is in, or nothing was held.
still_running() {
  [ "$(lines '^登录 ends')" -eq "$1" ] || fail "$2: the login ended before the input was made"
}

# 1. A click on 保存密码, then the pointer moves away.
begin_case 0
save_password
away
still_running 0 "click and move"
wait_lines '^登录 ends' 1 15
wait_lines '^保存密码 1' 1 5

# 2. A click on 保存密码, then one on 登录: the tick, then a second login, in that order.
begin_case 1
save_password
login
still_running 1 "two clicks"
wait_lines '^登录 ends' 3 30
wait_lines '^保存密码 0' 1 5
order=$(grep -E '^(保存密码|登录 begins)' "$work/driver.log" | tail -n 3 | tr '\n' '|')
[ "$order" = "登录 begins|保存密码 0|登录 begins|" ] || fail "two clicks came as: $order"

# 3. A click on 保存密码, then the window is unmapped and mapped again.
begin_case 3
save_password
xdotool windowunmap --sync "$win"
sleep 0.3
xdotool windowmap --sync "$win"
still_running 3 "unmap and map"
wait_lines '^登录 ends' 4 15
wait_lines '^保存密码 1' 2 5

# 4. A click into the aid field, then typing: the keys land in that field.
begin_case 4
click_at 300 43
xdotool type --delay 50 x7
still_running 4 "click and keys"
wait_lines '^登录 ends' 5 15
wait_lines '^aid 1001x7$' 1 5

grep -q '^登录 ends 恭喜你登录成功' "$work/driver.log" || fail "no login succeeded"
echo "ok: $(tr '\n' '|' <"$work/driver.log")"
