#!/bin/sh
# start_cups.sh [PORT] - private cupsd (config/spool/logs under $LPDBENCH_RUN/cups/,
# listening only on a Unix domain socket there) with raw queue "benchq"
# (file:///dev/null, printing disabled with cupsdisable so jobs stay spooled;
# PRINTING=1 leaves it enabled), plus socat on 127.0.0.1:PORT exec'ing cups-lpd
# for each connection with CUPS_SERVER pointing at that socket.
# Prints "CUPSD_PID SOCAT_PID". Stop with: kill SOCAT_PID CUPSD_PID
# Needs root. Options for cups-lpd can be given in $CUPS_LPD_OPTS.
set -e
D=$(cd "$(dirname "$0")/.." && pwd)
PORT=${1:-5152}
R="${LPDBENCH_RUN:-/tmp/lpdbench}/cups"
LPD=${CUPS_LPD:-$(cups-config --serverbin)/daemon/cups-lpd}
mkdir -p "$R/etc/ppd" "$R/spool/tmp" "$R/cache" "$R/state" "$R/log" "$R/run"
SOCK="$R/run/cups.sock"
cat > "$R/etc/cups-files.conf" <<CONF
ServerRoot $R/etc
RequestRoot $R/spool
TempDir $R/spool/tmp
CacheDir $R/cache
StateDir $R/state
AccessLog $R/log/access_log
ErrorLog $R/log/error_log
PageLog $R/log/page_log
Printcap $R/run/printcap
FileDevice Yes
User lp
Group lp
SystemGroup root
CONF
cat > "$R/etc/cupsd.conf" <<CONF
LogLevel warn
Listen $SOCK
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
MaxJobs 0
MaxJobsPerPrinter 0
MaxJobsPerUser 0
MaxClients 1000
MaxClientsPerHost 1000
PreserveJobHistory Yes
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
chmod 644 "$R/etc/cupsd.conf" "$R/etc/cups-files.conf"
cupsd -f -c "$R/etc/cupsd.conf" -s "$R/etc/cups-files.conf" >"$R/log/cupsd.out" 2>&1 &
CPID=$!
i=0; while [ ! -S "$SOCK" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
export CUPS_SERVER="$SOCK"
if ! lpstat -p benchq >/dev/null 2>&1; then
  lpadmin -p benchq -E -v file:///dev/null >"$R/log/lpadmin.out" 2>&1
fi
cupsaccept benchq
if [ "${PRINTING:-0}" = 1 ]; then cupsenable benchq; else cupsdisable benchq; fi
# SOCAT_EXEC_OPTS defaults to ",nofork": the forked socat child execs cups-lpd
# with the TCP socket as stdin/stdout, as inetd does. Without nofork socat sits
# in between and terminates 0.5 s (-t default) after the client's EOF, which
# kills cups-lpd while it is still handing a large job to cupsd.
socat TCP-LISTEN:$PORT,bind=127.0.0.1,fork,reuseaddr,backlog=128 \
      EXEC:"$LPD ${CUPS_LPD_OPTS:-}"${SOCAT_EXEC_OPTS-,nofork} >"$R/log/socat.out" 2>&1 &
SPID=$!
echo "$CPID $SPID"
