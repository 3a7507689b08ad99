#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: lintian (pedantic) finds
# nothing, it installs with apt, the installed program runs for an ordinary user with a
# home of its own and reads the sample workbook, and removing it leaves none of its files.
# Installs and removes the package system-wide, so it runs as root (or through sudo).
# Usage: check-package.sh [CMAKE ARGUMENTS...]   (passed on to build-package.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
user=pushdesk-ci
sample=/usr/share/doc/pushdesk/examples/讯桥发帖.xls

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
cleanup() {
  if [ "$installed_here" -eq 1 ]; then
    echo "== removing the package after a failure"
    $SUDO apt-get remove -y -qq pushdesk >/dev/null || true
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
  /usr/share/doc/pushdesk/changelog.gz "$sample"; do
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
[ "$got" = "pushdesk $version" ] || fail "expected 'pushdesk $version'"

echo "== pushdesk check $sample (as $user)"
check_out=$(as_user pushdesk check "$sample") && check_rc=0 || check_rc=$?
printf '%s\n' "$check_out"
[ "$check_rc" -eq 0 ] || fail "pushdesk check exited with $check_rc"
rows=$(grep -cE '^ +[0-9]+ +(text|picture|long) ' <<<"$check_out" || true)
[ "$rows" -eq 5 ] || fail "expected five posts listed, found $rows"
grep -qx '5 rows, 0 warnings' <<<"$check_out" || fail "the summary line is not '5 rows, 0 warnings'"
as_user man -l /usr/share/man/man1/pushdesk.1.gz >/dev/null 2>&1 || fail "man cannot show pushdesk(1)"

echo "== apt-get remove"
$SUDO apt-get remove -y -qq pushdesk >/dev/null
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
