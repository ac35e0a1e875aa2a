#!/bin/sh
# netns.sh - private network namespace (only "lo") for the benchmark, so
# peers' name lookups of control-file host names can never leave the machine.
#   ./netns.sh start            start holder process (PID kept in $LPDBENCH_RUN/ns.pid, default /tmp/lpdbench)
#   ./netns.sh exec CMD ARGS..  run CMD inside the namespace (net + mount)
#   ./netns.sh stop             kill the holder by its PID
# Requires root (unshare/nsenter from util-linux).
D=$(cd "$(dirname "$0")" && pwd)
RUN=${LPDBENCH_RUN:-/tmp/lpdbench}
PIDF="$RUN/ns.pid"
case "$1" in
  start)
    mkdir -p "$RUN"
    unshare --net --mount --propagation private sleep 7200 >/dev/null 2>&1 &
    echo $! > "$PIDF"; sleep 0.3
    nsenter -t "$(cat "$PIDF")" -n ip link set lo up
    echo "netns holder pid $(cat "$PIDF")";;
  exec)
    shift; exec nsenter -t "$(cat "$PIDF")" -n -m --wd="$PWD" "$@";;
  stop)
    kill "$(cat "$PIDF")" && rm -f "$PIDF";;
  *) echo "usage: $0 start|exec CMD...|stop" >&2; exit 2;;
esac
