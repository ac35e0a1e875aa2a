#!/bin/sh
# Runs printer_dialog_bench against a private cupsd with 50 raw destinations.
#   bench/printer_dialog/run.sh [BUILD_DIR] [bench options...]
# Needs root (cupsd_private.sh) and a display or QT_QPA_PLATFORM=offscreen.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
build=${1:-$root/build}
[ $# -gt 0 ] && shift
dir=$(mktemp -d /tmp/printer_dialog_bench.XXXXXX)
. "$root/tests/support/cupsd_private.sh"
cleanup() { cupsd_private_stop "$dir/cups"; rm -rf "$dir"; }
trap cleanup EXIT INT TERM
cupsd_private_start "$dir/cups"
i=1
while [ $i -le 50 ]; do
    name=$(printf 'bench_%02d' $i)
    mode=
    [ $i -eq 1 ] && mode=default
    cupsd_private_add_queue "$dir/cups" "$name" "$dir/cups/out/$name" $mode
    i=$((i + 1))
done
echo "CUPS_SERVER=$CUPS_SERVER: $(lpstat -e | wc -l) destinations"
"$build/printer_dialog_bench" "$@"
