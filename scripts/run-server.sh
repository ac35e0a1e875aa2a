#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it: with a window when a
# display is there, else headless (messages on standard error).  Arguments are
# passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target lpd
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build/lpd "$@"
fi
exec build/lpd --headless "$@"
