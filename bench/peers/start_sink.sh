#!/bin/sh
# start_sink.sh [PORT] - lpd_sink ($LPD_SINK, required), the acking receiver that
# discards everything, to show the ceiling of lpd_load. Prints its PID.
PORT=${1:-5158}
BIN=${LPD_SINK:?set LPD_SINK to the lpd_sink program}
R="${LPDBENCH_RUN:-/tmp/lpdbench}/sink"
mkdir -p "$R"
"$BIN" --port "$PORT" --max-seconds "${SINK_MAX_SECONDS:-3600}" >"$R/stdout.log" 2>&1 &
echo $!
