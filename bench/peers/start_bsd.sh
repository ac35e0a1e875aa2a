#!/bin/sh
# start_bsd.sh [PORT] - BSD lpd (unpacked Debian "lpr" package, $BSDLPR_ROOT,
# required: where the lpr Debian package is unpacked) on 127.0.0.1:PORT. Its paths are compiled in
# (/etc/printcap, /etc/hosts.lpd, /var/spool/lpd/lpd.lock, /run/lpd.pid,
# /dev/printer), so it runs in a private mount namespace where /etc, /run,
# /var/spool and /dev are overlays whose upper dirs live in $LPDBENCH_RUN/bsd/ovl.
# Queue "benchq": sd=$LPDBENCH_RUN/bsd/spool/benchq, lp=/dev/null, mx#0, printing
# disabled (lock file with owner-x bit, what "lpc stop" does) unless PRINTING=1.
# LP=FILE prints into that file instead of /dev/null, with no form feed between jobs
# (sf). lpd opens it without O_APPEND each time its printer process starts, so a plain
# file is written over from its start; a FIFO that a reader appends to elsewhere gets
# exactly each job's data in order.
# lpd daemonises itself; prints its PID (from the overlay's /run/lpd.pid).
set -e
D=$(cd "$(dirname "$0")/.." && pwd)
PORT=${1:-5151}
ROOT=${BSDLPR_ROOT:?set BSDLPR_ROOT to the directory the lpr .deb was unpacked into}
R="${LPDBENCH_RUN:-/tmp/lpdbench}/bsd"
S="$R/spool/benchq"
LP=${LP:-/dev/null}
SF=""
if [ "$LP" != /dev/null ]; then
  SF=":sf"
  mkdir -p "$(dirname "$LP")"; [ -e "$LP" ] || : > "$LP"
  chown daemon:lp "$LP"; chmod 0664 "$LP"
fi
mkdir -p "$S" "$R/ovl/upper/etc" "$R/ovl/upper/var/spool/lpd" "$R/ovl/upper/run"
cat > "$R/ovl/upper/etc/printcap" <<CONF
benchq|bench:\\
	:lp=$LP:sd=$S:lf=$R/spool/benchq.log:sh:mx#0$SF:
CONF
printf 'localhost\n127.0.0.1\n' > "$R/ovl/upper/etc/hosts.lpd"
chown daemon:lp "$S"; chmod 0775 "$S"
: > "$R/spool/benchq.log"; chown daemon:lp "$R/spool/benchq.log"
if [ "${PRINTING:-0}" = 1 ]; then rm -f "$S/lock"; else
  : > "$S/lock"; chown daemon:lp "$S/lock"; chmod 0744 "$S/lock"; fi
rm -f "$R/ovl/upper/run/lpd.pid"
"$D/peers/overlay_exec.sh" "$R/ovl" /etc /run /var/spool /dev -- \
    "$ROOT/usr/sbin/lpd" -l -b 127.0.0.1 $PORT >"$R/stdout.log" 2>&1
i=0; while [ ! -s "$R/ovl/upper/run/lpd.pid" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
head -1 "$R/ovl/upper/run/lpd.pid"
