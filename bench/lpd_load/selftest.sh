#!/bin/sh
# selftest.sh DIR - lpd_load against lpd_sink on loopback (DIR holds both programs):
# good exchanges must pass, refused ones must be caught, and the JSON line must parse.
set -u
B=$1
T=$(mktemp -d)
SPID=
fail=0
trap 'kill $SPID 2>/dev/null; rm -rf "$T"' EXIT INT TERM

start_sink() {
    [ -n "$SPID" ] && kill $SPID 2>/dev/null && wait $SPID 2>/dev/null
    "$B/lpd_sink" --port 0 --max-seconds 120 "$@" >"$T/sink.out" 2>&1 &
    SPID=$!
    i=0
    while ! grep -q listening "$T/sink.out" && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done
    PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$T/sink.out")
    [ -n "$PORT" ] || { echo "lpd_sink did not start"; cat "$T/sink.out"; exit 1; }
}

# expect STATUS TEXT ARGS...: lpd_load ARGS exits with STATUS and prints TEXT
expect() {
    want=$1 text=$2
    shift 2
    "$B/lpd_load" --port "$PORT" --queue benchq --timeout 60 --op-timeout 10 --json "$@" >"$T/out" 2>&1
    rc=$?
    if [ $rc != "$want" ] || ! grep -qF -- "$text" "$T/out" ||
       ! grep '^JSON ' "$T/out" | cut -c6- | python3 -c 'import json,sys; json.load(sys.stdin)'; then
        echo "FAIL: lpd_load $* -> exit $rc (want $want, text \"$text\")"
        cat "$T/out"
        fail=1
    else
        echo "ok: $* -> $rc"
    fi
}

start_sink
expect 0 "jobs completed: 20 / 20   failures: 0" --mode small --jobs 20
expect 0 "step p50 ms:  connect" --mode small --jobs 5
expect 0 "jobs completed: 1 / 1   failures: 0" --mode big --size 5000000
expect 0 "jobs completed: 30 / 30   failures: 0" --mode concurrent --clients 10 --jobs 30 --size 4096
expect 0 "reply bytes: min 35 max 35" --mode query --jobs 20
expect 0 "20 connected, 20 still open" --mode idle --idle 20
# a server that takes a job beyond the held ones fails the overflow check
expect 1 "accepted: every step acked 0  [FAILED]" --mode overflow --hold 5

start_sink --jobs-max 5
expect 1 "failures: 3 cf-subcmd=3" --mode small --jobs 8
start_sink --jobs-max 5
expect 0 "refused at cf-subcmd (ack 0x01), connection closed by the server  [ok]" --mode overflow --hold 5
start_sink --jobs-max 5
expect 0 "jobs completed: 5 / 5   failures: 0" --mode overflow --hold 5 --hold-open --size 100000

# nothing listens on a closed port: a connect failure is a failure
kill $SPID; wait $SPID 2>/dev/null; SPID=
expect 1 "connect=1" --mode small --jobs 1
exit $fail
