#!/usr/bin/env bash
# Builds the Debian package pushdesk_<version>_<arch>.deb into the project's root: a
# Release build of its own in build/package with Debian's hardening flags, then CPack.
# Arguments are passed to CMake, e.g. -DPUSHDESK_SERVICE_HOST=relay.example:80.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build/package"

# Debian's flags (fortified functions, stack protector, read-only relocations) without
# -g: the package ships stripped programs and no debug-symbols package.
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Warnings stay errors in the test builds; a package build reports them and goes on, as
# GCC 12 at -O3 raises false "maybe uninitialized" ones in code the tests build cleanly.
cmake --preset release -B "$build" \
  -DPUSHDESK_BUILD_BENCH=OFF -DPUSHDESK_PACKAGING=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DPUSHDESK_WERROR=OFF \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  "$@" >/dev/null
cmake --build "$build" -j2

rm -rf "$build/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack"
debs=("$build"/cpack/pushdesk_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "build-package.sh: expected one package in $build/cpack" >&2
  exit 1
fi
# Only the new package lies in the root, so ./pushdesk_*.deb names one file.
rm -f "$root"/pushdesk_*.deb
cp "${debs[0]}" "$root/"
echo "package: $root/$(basename "${debs[0]}") ($(du -k "${debs[0]}" | cut -f1) KiB)"
