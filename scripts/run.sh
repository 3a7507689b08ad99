#!/usr/bin/env bash
# Builds the program, starts the relay simulator and the program; stops the simulator on exit.
set -euo pipefail
echo "The window arrives with the application shell; until then 'make run' only builds."
cmake --preset default >/dev/null
cmake --build --preset default -j2
