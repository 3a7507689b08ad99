#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks, fuzzers and demo need.
# Idempotent: packages already present are skipped, so a warm machine pays nothing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev qt6-translations-l10n
  libicu-dev libcurl4-openssl-dev ca-certificates libgsf-1-dev libsodium-dev
  libcpp-httplib-dev libssl-dev libsqlite3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool imagemagick python3 python3-xlrd fonts-wqy-microhei
  at-spi2-core python3-pyatspi dbus-daemon
  fonts-noto-color-emoji
  libexpat1-dev python3-openpyxl
  nlohmann-json3-dev
  dpkg-dev file help2man groff-base gzip lintian desktop-file-utils appstream
  passwd util-linux
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
