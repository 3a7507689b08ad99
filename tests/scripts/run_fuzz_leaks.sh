#!/usr/bin/env bash
# scripts/run-fuzz.sh judges leaks as the tests do: a leak inside libgsf (which it keeps on
# some damaged containers) is suppressed, a leak of our own still fails the run.
set -euo pipefail
root=${1:?source dir}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ok/fuzz" "$work/ours/fuzz"

# Stand-ins for fuzz targets: they take libFuzzer's arguments, leak and return.
cat >"$work/gsfprobe.c" <<'C'
#include <stdlib.h>
#include <string.h>
void* gsf_probe_keep(void) { void* p = malloc(180); memset(p, 1, 180); return p; }
void gsf_probe_leak(void) { for (int i = 0; i < 4; ++i) gsf_probe_keep(); }
C
cat >"$work/target.c" <<'C'
#include <stdlib.h>
#include <string.h>
void gsf_probe_leak(void);
static void own_leak(void) { char* p = malloc(64); memset(p, 2, 64); }
int main(int argc, char** argv) {
    (void)argv;
    gsf_probe_leak();
    if (argc > 0 && getenv("OWN_LEAK")) own_leak();
    return 0;
}
C
cc -O0 -g -fsanitize=address -fno-omit-frame-pointer -shared -fPIC "$work/gsfprobe.c" \
  -o "$work/libgsf-probe.so"
cc -O0 -g -fsanitize=address -fno-omit-frame-pointer "$work/target.c" -L"$work" -lgsf-probe \
  -Wl,-rpath,"$work" -o "$work/ok/fuzz/fuzz_gsf_leak"
printf '#!/bin/sh\nOWN_LEAK=1 exec %s "$@"\n' "$work/ok/fuzz/fuzz_gsf_leak" >"$work/ours/fuzz/fuzz_own_leak"
chmod +x "$work/ours/fuzz/fuzz_own_leak"

unset LSAN_OPTIONS
export ASAN_OPTIONS=detect_leaks=1
if ! bash "$root/scripts/run-fuzz.sh" "$work/ok" 1; then
  echo "FAIL: a leak inside libgsf stopped the fuzz run" >&2
  exit 1
fi
if bash "$root/scripts/run-fuzz.sh" "$work/ours" 1 >"$work/ours.log" 2>&1; then
  echo "FAIL: a leak of our own went unreported" >&2
  exit 1
fi
grep -q 'own_leak' "$work/ours.log" || { echo "FAIL: the report does not name the leak" >&2; exit 1; }
if bash "$root/scripts/run-fuzz.sh" "$work/none" 1 >/dev/null 2>&1; then
  echo "FAIL: a build without fuzz targets passed" >&2
  exit 1
fi
echo "ok"
