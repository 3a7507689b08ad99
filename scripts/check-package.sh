#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: lintian (pedantic) finds
# nothing, it installs with apt, and the installed program runs for an ordinary user with
# a home of its own: in installed mode, reading the sample workbook, its window saving to
# ~/.config/pushdesk/post.ini and importing from the remembered folder, and a run
# publishing the sample to the relay simulator. Removing it leaves none of its files.
# Installs and removes the package system-wide, so it runs as root (or with sudo that asks
# for no password); otherwise it says so and checks nothing.
# Usage: check-package.sh [CMAKE ARGUMENTS...]   (passed on to build-package.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "check-package.sh: SKIPPED: installing the package and making a test user need root" >&2
    echo "                  (run it as root, or where sudo asks for no password)" >&2
    exit 0
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# lintian, xvfb, the AT-SPI bus and pyatspi for the window, on a fresh machine too.
bash scripts/install-deps.sh
user=pushdesk-ci
examples=/usr/share/doc/pushdesk/examples
sample=$examples/讯桥发帖.xls
sample_posts=5

fail() {
  echo "check-package.sh: FAIL: $*" >&2
  exit 1
}

bash scripts/build-package.sh "$@"
debs=(pushdesk_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one pushdesk_*.deb in $root"
fi
deb="$root/${debs[0]}"
version=$(dpkg-deb -f "$deb" Version)
echo "== $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, version $version"

# An ordinary user for lintian and the program: nothing of theirs runs as root.
if ! id "$user" >/dev/null 2>&1; then
  $SUDO useradd --create-home --shell /bin/bash "$user"
fi
home=$($SUDO runuser -u "$user" -- mktemp -d /tmp/pushdesk-ci-home.XXXXXX)
as_user() {
  $SUDO runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}

installed_here=0
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    $SUDO kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ "$installed_here" -eq 1 ]; then
    echo "== removing the package after a failure"
    $SUDO apt-get remove --purge -y -qq pushdesk >/dev/null || true
  fi
  $SUDO rm -rf "$home"
}
trap cleanup EXIT

echo "== contents"
tree="$home/tree"
as_user dpkg-deb -x "$deb" "$tree"
for path in /usr/bin/pushdesk /usr/bin/pushdesk-relay-sim /usr/share/applications/pushdesk.desktop \
  /usr/share/icons/hicolor/scalable/apps/pushdesk.svg /usr/share/man/man1/pushdesk.1.gz \
  /usr/share/man/man1/pushdesk-relay-sim.1.gz /usr/share/doc/pushdesk/copyright \
  /usr/share/doc/pushdesk/changelog.gz "$sample" \
  "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pushdesk/pushdesk-window.so"; do
  [ -f "$tree$path" ] || fail "the package lacks $path"
done
for command in check run history; do
  zcat "$tree/usr/share/man/man1/pushdesk.1.gz" | grep -q "^\.SS \"pushdesk $command " ||
    fail "pushdesk(1) has no part for '$command'"
done
as_user desktop-file-validate "$tree/usr/share/applications/pushdesk.desktop" ||
  fail "desktop-file-validate"
as_user appstreamcli validate-tree --no-net --pedantic "$tree" || fail "appstreamcli validate-tree"

echo "== lintian --pedantic"
# Info and pedantic tags fail as well: each is mended or overridden with its reason in
# packaging/lintian-overrides.
lintian_out=$(as_user lintian --pedantic --info --display-experimental \
  --fail-on error,warning,info,pedantic "$deb" 2>&1) && lintian_rc=0 || lintian_rc=$?
if [ -n "$lintian_out" ]; then printf '%s\n' "$lintian_out"; else echo "(no tags)"; fi
[ "$lintian_rc" -eq 0 ] || fail "lintian found tags (exit $lintian_rc)"

echo "== apt-get install"
installed_here=1
$SUDO apt-get install -y -qq --reinstall "$deb" >/dev/null
$SUDO dpkg --verify pushdesk || fail "installed files differ from the package's checksums"
mapfile -t paths < <(dpkg -L pushdesk)
[ ${#paths[@]} -gt 0 ] || fail "dpkg -L lists nothing"

echo "== pushdesk --version (as $user)"
got=$(as_user pushdesk --version)
echo "$got"
[ "$(head -n 1 <<<"$got")" = "pushdesk $version" ] || fail "expected 'pushdesk $version' first"
# /usr/bin takes no file of the user's: the settings go to the user's own folder.
settings="$home/.config/pushdesk/post.ini"
grep -qxF "installed mode: settings in $settings, the post workbook in the folder it was last imported from" \
  <<<"$got" || fail "--version does not say installed mode with $settings"

echo "== pushdesk check $sample (as $user)"
check_out=$(as_user pushdesk check "$sample") && check_rc=0 || check_rc=$?
printf '%s\n' "$check_out"
[ "$check_rc" -eq 0 ] || fail "pushdesk check exited with $check_rc"
rows=$(grep -cE '^ +[0-9]+ +(text|picture|long) ' <<<"$check_out" || true)
[ "$rows" -eq "$sample_posts" ] || fail "expected $sample_posts posts listed, found $rows"
grep -qx "$sample_posts rows, 0 warnings" <<<"$check_out" ||
  fail "the summary line is not '$sample_posts rows, 0 warnings'"
as_user man -l /usr/share/man/man1/pushdesk.1.gz >/dev/null 2>&1 || fail "man cannot show pushdesk(1)"

# The simulator stands in for the service host the package was built for, when that is
# one on this machine.
service_host=$(sed -n 's/^PUSHDESK_SERVICE_HOST:STRING=//p' "$root/build/package/CMakeCache.txt")
sim_port=""
if [[ "$service_host" =~ ^127\.0\.0\.1:([0-9]+)$ ]]; then
  sim_port=${BASH_REMATCH[1]}
  if (exec 3<>"/dev/tcp/127.0.0.1/$sim_port") 2>/dev/null; then
    fail "port $sim_port is taken: stop what listens there (the simulator of 'make run'?)"
  fi
  echo "== pushdesk-relay-sim on 127.0.0.1:$sim_port (as $user)"
  $SUDO runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    pushdesk-relay-sim --port "$sim_port" --account demo:demo123 >"$home/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$sim_port") 2>/dev/null && break
    sleep 0.1
  done
fi

echo "== the window under xvfb-run: 保存配置, then 导入数据 from the remembered folder (as $user)"
# The probe reads the window over AT-SPI; the user may not be able to read this checkout.
$SUDO install -m 0644 -o "$user" scripts/package-window-probe.py "$home/probe.py"
# -noreset: the AT-SPI bus launcher is the display's first client, and a server that
# resets when it leaves refuses the window that connects in that moment.
as_user xvfb-run -a -e "$home/xvfb.log" -s "-screen 0 800x600x24 -noreset" dbus-run-session -- \
  /usr/bin/python3 "$home/probe.py" "$examples" "$sample_posts" 2>"$home/window.log" ||
  { cat "$home/window.log" "$home/xvfb.log" >&2; fail "the installed window"; }
[ -f "$settings" ] || fail "no $settings after the window"
[ ! -e /usr/bin/post.ini ] || fail "the window wrote /usr/bin/post.ini"

if [ -n "$sim_port" ]; then
  echo "== pushdesk run, the workbook from the remembered folder (as $user; one-minute waits)"
  run_out=$(as_user pushdesk run </dev/null 2>&1) && run_rc=0 || run_rc=$?
  printf '%s\n' "$run_out"
  [ "$run_rc" -eq 0 ] || { cat "$home/sim.log" >&2; fail "pushdesk run exited with $run_rc"; }
  grep -q "done: $sample_posts of $sample_posts accepted" <<<"$run_out" ||
    fail "pushdesk run did not publish the $sample_posts posts"
  accepted=$(as_user pushdesk history --json | grep -o '"outcome": *"accepted"' | wc -l)
  [ "$accepted" -eq "$sample_posts" ] || fail "the journal shows $accepted accepted, not $sample_posts"
  $SUDO kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
else
  echo "== pushdesk run: skipped, the package was built for $service_host, not a host here"
fi

echo "== apt-get remove --purge"
$SUDO apt-get remove --purge -y -qq pushdesk >/dev/null
installed_here=0
status=$(dpkg-query -W -f='${db:Status-Status}' pushdesk 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "not-installed" ] || fail "after removal the package is '$status'"
left=()
for path in "${paths[@]}"; do
  if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
    left+=("$path")
  elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
    # An empty folder that no other package owns was the package's own.
    left+=("$path/")
  fi
done
if [ ${#left[@]} -gt 0 ]; then
  printf '  %s\n' "${left[@]}"
  fail "${#left[@]} path(s) of the package left after removal"
fi
echo "check-package.sh: OK ($(basename "$deb"), ${#paths[@]} paths installed and removed)"
