#!/bin/sh
# start_ours.sh [PORT] - our server, $LPD_BIN --headless (required: path of the lpd
# program), with a private XDG_CONFIG_HOME under $LPDBENCH_RUN/ours whose
# Quellant/lpd.conf sets spooldir and port. Queue "benchq": status "0Printer is
# ready" and no config file, so jobs are not printed and stay in the spool.
# Runs in the background; prints its PID. Stop with: kill PID (SIGTERM ends it cleanly).
set -e
PORT=${1:-5153}
BIN=${LPD_BIN:?set LPD_BIN to the lpd program, e.g. build-bench/lpd}
R="${LPDBENCH_RUN:-/tmp/lpdbench}/ours"
mkdir -p "$R/xdg/Quellant" "$R/spool/benchq"
cat > "$R/xdg/Quellant/lpd.conf" <<CONF
[General]
spooldir=$R/spool
port=$PORT
log_enable=0
iconrun=0
CONF
printf '0Printer is ready' > "$R/spool/benchq/status"
rm -f "$R/spool/benchq/config"
# relative defaults (log file, mapping file) land in the work dir, not in the tree
cd "$R"
XDG_CONFIG_HOME="$R/xdg" QT_QPA_PLATFORM=offscreen "$BIN" --headless \
    >"$R/stdout.log" 2>"$R/stderr.log" </dev/null &
echo $!
