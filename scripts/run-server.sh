#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it: with a window when a
# display is there, else headless (messages on standard error).  Arguments are
# passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A build folder made before keeps its generator (the README's plain cmake makes one for
# make, the test scripts one for Ninja): asking for another would make cmake refuse it.
if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build
elif command -v ninja >/dev/null; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$(nproc)" --target lpd
# The server runs in its installation directory (LPD_HOME, default ~/Vlpd): the
# default spool directory, traffic log and EBCDIC mapping file are taken from there,
# and the mapping files are put there if missing.
root=$(pwd)
home=${LPD_HOME:-$HOME/Vlpd}
mkdir -p "$home"
for f in res/ebcdic/*; do
    [ -e "$home/$(basename "$f")" ] || cp "$f" "$home/"
done
cd "$home"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$root/build/lpd" "$@"
fi
exec "$root/build/lpd" --headless "$@"
