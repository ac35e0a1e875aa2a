#!/bin/sh
# run.sh [BUILD_DIR] [stream.py options] - a stream of printed jobs (ours on the
# built-in PDF printer, BSD lpd into a file) and a new client's jobs among 10,000 idle
# connections, inside a private network namespace whose only interface is lo. Needs
# root, python3 and apt-get (the lpr package is unpacked into the work dir, never
# installed). Work dir: $LPDBENCH_RUN (default /tmp/lpdbench-stream).
#   sh bench/stream/run.sh build --reps 3
#   LPD_BIN=/path/to/other/lpd sh bench/stream/run.sh build --label before
set -e
B=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$B/../build}" && pwd)
[ $# -gt 0 ] && shift
export LPDBENCH_RUN="${LPDBENCH_RUN:-/tmp/lpdbench-stream}"
export LPD_BIN="${LPD_BIN:-$BUILD/lpd}"
mkdir -p "$LPDBENCH_RUN"
if [ -z "$BSDLPR_ROOT" ]; then
  D="$LPDBENCH_RUN/debs"
  mkdir -p "$D"
  if [ ! -x "$D/lpr/usr/sbin/lpd" ]; then
    (cd "$D" && chmod 777 . && apt-get download lpr >/dev/null && dpkg -x lpr_*.deb lpr)
  fi
  export BSDLPR_ROOT="$D/lpr"
fi
"$B/netns.sh" start
trap '"$B/netns.sh" stop' EXIT INT TERM
"$B/netns.sh" exec python3 "$B/stream/stream.py" --load "$BUILD/lpd_load" "$@"
