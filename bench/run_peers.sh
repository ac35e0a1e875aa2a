#!/bin/sh
# run_peers.sh [BUILD_DIR] [compare.py options] - runs lpd_load against our server
# and the peer LPD servers (BSD lpd, LPRng, cups-lpd) and lpd_sink, side by side,
# inside a private network namespace whose only interface is lo. Needs root,
# python3, socat, cups (cupsd, cups-lpd) and apt-get (for the lpr and lprng
# packages, unpacked into the work dir, never installed).
#   sh bench/run_peers.sh build-bench --reps 3
#   sh bench/run_peers.sh build-bench --servers ours,sink --only small,big
# Work dir: $LPDBENCH_RUN (default /tmp/lpdbench); results in results.json there.
set -e
B=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$B/../build}" && pwd)
[ $# -gt 0 ] && shift
export LPDBENCH_RUN="${LPDBENCH_RUN:-/tmp/lpdbench}"
export LPD_BIN="${LPD_BIN:-$BUILD/lpd}" LPD_SINK="${LPD_SINK:-$BUILD/lpd_sink}"
mkdir -p "$LPDBENCH_RUN"
for t in socat cupsd python3; do
  command -v $t >/dev/null || { echo "run_peers.sh: $t is missing (apt-get install socat cups python3)" >&2; exit 2; }
done
# the peers run from their Debian packages, unpacked (nothing is installed)
if [ -z "$BSDLPR_ROOT" ] || [ -z "$LPRNG_ROOT" ]; then
  D="$LPDBENCH_RUN/debs"
  mkdir -p "$D"
  if [ ! -x "$D/lpr/usr/sbin/lpd" ] || [ ! -x "$D/lprng/usr/sbin/lpd" ]; then
    (cd "$D" && chmod 777 . && apt-get download lpr lprng >/dev/null &&
     dpkg -x lpr_*.deb lpr && dpkg -x lprng_*.deb lprng)
  fi
  export BSDLPR_ROOT="$D/lpr" LPRNG_ROOT="$D/lprng"
fi
"$B/netns.sh" start
trap '"$B/netns.sh" stop' EXIT INT TERM
"$B/netns.sh" exec python3 "$B/compare.py" --load "$BUILD/lpd_load" "$@"
