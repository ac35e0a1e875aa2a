#!/bin/sh
# start_lprng.sh [PORT] - run LPRng lpd in the foreground (background job of this
# shell) with a config generated under $LPDBENCH_RUN/lprng/ (needs root). LPRng binaries are taken
# from $LPRNG_ROOT (required: where the lprng Debian package is unpacked).
# Queue "benchq": spool dir $LPDBENCH_RUN/lprng/spool/benchq, lp=/dev/null,
# printing disabled by default (PRINTING=1 enables printing to /dev/null).
# Prints the lpd PID on stdout; stop it with: kill PID
set -e
D=$(cd "$(dirname "$0")/.." && pwd)
PORT=${1:-5150}
ROOT=${LPRNG_ROOT:?set LPRNG_ROOT to the directory the lprng .deb was unpacked into}
R="${LPDBENCH_RUN:-/tmp/lpdbench}/lprng"
mkdir -p "$R/spool/benchq" "$R/run"
cat > "$R/lpd.conf" <<CONF
lpd_port=127.0.0.1%$PORT
lpd_listen_port=127.0.0.1%$PORT
printcap_path=$R/printcap
lpd_printcap_path=$R/printcap
perms_path=$R/lpd.perms
lockfile=$R/run/lpd
unix_socket_path=$R/run/socket
server_tmp_dir=$R/run
CONF
cat > "$R/printcap" <<CONF
benchq
 :sd=$R/spool/benchq
 :lp=/dev/null
 :sh:mx=0
 :lf=$R/spool/benchq/log
CONF
printf 'DEFAULT ACCEPT\n' > "$R/lpd.perms"
if [ "${PRINTING:-0}" = 1 ]; then
  rm -f "$R/spool/benchq/control.pr"
else
  # same content "lpc stop" writes in this LPRng version
  printf 'change=0x1\nprinting_disabled=0x1\n' > "$R/spool/benchq/control.pr"
fi
chown -R daemon:daemon "$R/spool" "$R/run"
: > "$R/lpd.log"; chown daemon:daemon "$R/lpd.log"
# this LPRng build ignores $LPD_CONF, so /etc/lprng/lpd.conf is provided
# through an /etc overlay whose upper dir lives in $R/ovl (see overlay_exec.sh)
mkdir -p "$R/ovl/upper/etc/lprng"
cp "$R/lpd.conf" "$R/ovl/upper/etc/lprng/lpd.conf"
"$D/peers/overlay_exec.sh" "$R/ovl" /etc -- "$ROOT/usr/sbin/lpd" -F -L "$R/lpd.log" >"$R/stdout.log" 2>&1 &
echo $!
