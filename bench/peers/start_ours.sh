#!/bin/sh
# start_ours.sh [PORT] - our server, $LPD_BIN --headless (required: path of the lpd
# program), with a private XDG_CONFIG_HOME under $LPDBENCH_RUN/ours whose
# Quellant/lpd.conf sets spooldir and port. Queue "benchq": status "0Printer is
# ready" and no config file, so jobs are not printed and stay in the spool.
# OUTPUT_DIR=DIR instead gives benchq a config file that prints every job as pages on
# the built-in printer, whose PDF files go to DIR. EXTRA_CONF: more settings lines.
# Every client of a benchmark is this machine, one address: the per-address caps are off.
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
max_connections_per_host=0
max_jobs_per_host=0
${OUTPUT_DIR:+output_dir=$OUTPUT_DIR}
${EXTRA_CONF:-}
CONF
printf '0Printer is ready' > "$R/spool/benchq/status"
rm -f "$R/spool/benchq/config"
if [ -n "${OUTPUT_DIR:-}" ]; then
  mkdir -p "$OUTPUT_DIR"
  # a new queue's settings on the built-in printer, formatted, identity translation
  { echo "#Internal printer configuration file for Varnix W32 LPD"
    printf 'PLPD PDF Output\nT70\nL100\nB70\nFCourier New\nS-17\nW0\nI0\nA0\nH0\nC0\nD\n'
    printf 'E0\nG0\nJ0\nK0\nR0\nM0\nX0\n'
    i=0; while [ $i -lt 256 ]; do printf '* %02x = %02x \n' $i $i; i=$((i+1)); done
  } > "$R/spool/benchq/config"
fi
# relative defaults (log file, mapping file) land in the work dir, not in the tree
cd "$R"
XDG_CONFIG_HOME="$R/xdg" QT_QPA_PLATFORM=offscreen "$BIN" --headless \
    >"$R/stdout.log" 2>"$R/stderr.log" </dev/null &
echo $!
