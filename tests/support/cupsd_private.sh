#!/bin/sh
# cupsd_private.sh: a private CUPS daemon for tests, apart from any system cupsd.
#
# Everything lives under one directory DIR: its own cupsd.conf and cups-files.conf,
# spool, cache, state and logs; it listens only on the Unix socket DIR/cups.sock
# (no TCP port, no browsing). Its ServerBin is DIR/serverbin, with links to the
# system's filter, daemon, cgi-bin, driver, monitor and notifier folders and a backend
# folder of its own that holds one backend, `testfile`: it appends each job's bytes
# to the file its device URI names (testfile:/path/to/file), and the job's document
# format (CUPS's CONTENT_TYPE) as one line to that name + ".types". (CUPS's own file:
# device cannot be relied on for this: it completes jobs without writing a byte.)
#
# Commands (DIR must be an absolute path; it is created):
#   cupsd_private.sh start DIR               start cupsd, wait for its socket; prints
#                                            CUPS_SERVER=DIR/cups.sock
#   cupsd_private.sh add-queue DIR NAME [FILE] [default|reject|disable]
#                                            a raw queue NAME whose jobs are appended
#                                            to FILE (default DIR/out/NAME); `default`
#                                            makes it the default destination,
#                                            `reject` makes it refuse new jobs,
#                                            `disable` holds jobs in its queue
#   cupsd_private.sh wait-idle DIR [SECONDS] wait until no job is pending or printing
#   cupsd_private.sh stop DIR                stop this cupsd (only the one started in DIR)
#
# Sourced (`. cupsd_private.sh`) the same are functions: cupsd_private_start DIR,
# cupsd_private_add_queue DIR NAME ..., cupsd_private_wait_idle DIR, cupsd_private_stop
# DIR; start exports CUPS_SERVER. Needs root (cupsd runs its backend as root, so that
# the output can go anywhere the test chooses).
#
#   . tests/support/cupsd_private.sh
#   cupsd_private_start /tmp/t/cups
#   cupsd_private_add_queue /tmp/t/cups rawq /tmp/t/out.bin default
#   lp -d rawq -o raw file && cupsd_private_wait_idle /tmp/t/cups && cmp file /tmp/t/out.bin
#   cupsd_private_stop /tmp/t/cups

cupsd_private_start() {
    d=$1
    case "$d" in /*) ;; *) echo "cupsd_private: DIR must be absolute" >&2; return 2 ;; esac
    serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
    mkdir -p "$d/etc/ppd" "$d/spool/tmp" "$d/cache" "$d/state" "$d/log" "$d/out" \
             "$d/serverbin/backend" || return 1
    chmod 755 "$d" "$d/etc" "$d/serverbin" "$d/serverbin/backend"
    chmod 1777 "$d/spool/tmp"
    for sub in filter daemon cgi-bin driver monitor notifier; do
        [ -e "$serverbin/$sub" ] && ln -sfn "$serverbin/$sub" "$d/serverbin/$sub"
    done
    cat > "$d/serverbin/backend/testfile" <<'BACKEND'
#!/bin/sh
# testfile backend: appends the job to the file named by testfile:/path.
if [ $# -eq 0 ]; then
    echo 'direct testfile "Unknown" "Append to a file (tests)"'
    exit 0
fi
out=${DEVICE_URI#testfile:}
case "$out" in /*) ;; *) echo "ERROR: testfile: needs an absolute path" >&2; exit 1 ;; esac
if [ $# -ge 6 ]; then cat "$6" >> "$out" || exit 1; else cat >> "$out" || exit 1; fi
printf '%s\n' "$CONTENT_TYPE" >> "$out.types" || exit 1
exit 0
BACKEND
    # 0700 and owned by root: cupsd runs such a backend as root.
    chmod 700 "$d/serverbin/backend/testfile"
    cat > "$d/etc/cups-files.conf" <<CONF
ServerRoot $d/etc
ServerBin $d/serverbin
RequestRoot $d/spool
TempDir $d/spool/tmp
CacheDir $d/cache
StateDir $d/state
AccessLog $d/log/access_log
ErrorLog $d/log/error_log
PageLog $d/log/page_log
Printcap $d/state/printcap
User lp
Group lp
SystemGroup root
CONF
    cat > "$d/etc/cupsd.conf" <<CONF
LogLevel warn
Listen $d/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
MaxJobs 0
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
    chmod 644 "$d/etc/cupsd.conf" "$d/etc/cups-files.conf"
    rm -f "$d/cups.sock"
    cupsd -f -c "$d/etc/cupsd.conf" -s "$d/etc/cups-files.conf" \
        > "$d/log/cupsd.out" 2>&1 < /dev/null &
    echo $! > "$d/cupsd.pid"
    i=0
    while [ ! -S "$d/cups.sock" ]; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$(cat "$d/cupsd.pid")" 2>/dev/null; then
            echo "cupsd_private: cupsd did not start:" >&2
            cat "$d/log/cupsd.out" "$d/log/error_log" >&2 2>/dev/null
            cupsd_private_stop "$d"
            return 1
        fi
        sleep 0.1
    done
    CUPS_SERVER=$d/cups.sock
    export CUPS_SERVER
}

cupsd_private_add_queue() {
    d=$1 name=$2 file=${3:-$1/out/$2} mode=${4:-}
    CUPS_SERVER=$d/cups.sock lpadmin -p "$name" -E -v "testfile:$file" \
        > "$d/log/lpadmin.out" 2>&1 || { cat "$d/log/lpadmin.out" >&2; return 1; }
    case "$mode" in
        default) CUPS_SERVER=$d/cups.sock lpadmin -d "$name" ;;
        reject) CUPS_SERVER=$d/cups.sock cupsreject "$name" ;;
        disable) CUPS_SERVER=$d/cups.sock cupsdisable "$name" ;;
        "") ;;
        *) echo "cupsd_private: unknown queue mode $mode" >&2; return 2 ;;
    esac
}

cupsd_private_wait_idle() {
    d=$1 limit=${2:-30}
    i=0
    while [ -n "$(CUPS_SERVER=$d/cups.sock lpstat -o 2>/dev/null)" ]; do
        i=$((i + 1))
        [ $i -gt $((limit * 10)) ] && { echo "cupsd_private: jobs still pending" >&2; return 1; }
        sleep 0.1
    done
}

cupsd_private_stop() {
    d=$1
    [ -f "$d/cupsd.pid" ] || return 0
    pid=$(cat "$d/cupsd.pid")
    if kill "$pid" 2>/dev/null; then
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
        kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$d/cupsd.pid"
}

case "${0##*/}" in
cupsd_private.sh)
    cmd=${1:-}
    [ $# -gt 0 ] && shift
    case "$cmd" in
        start) cupsd_private_start "$@" && echo "CUPS_SERVER=$CUPS_SERVER" ;;
        add-queue) cupsd_private_add_queue "$@" ;;
        wait-idle) cupsd_private_wait_idle "$@" ;;
        stop) cupsd_private_stop "$@" ;;
        *) echo "usage: cupsd_private.sh start|add-queue|wait-idle|stop DIR ..." >&2; exit 2 ;;
    esac
    ;;
esac
