#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (in build-fuzz) and runs every
# one of them for the given time, each in its own process, on a scratch copy of its seed
# corpus (the repository is not changed). A crash, a sanitizer report, a leak, an input
# that runs longer than 5 s or needs more than 2 GB is a finding: the harness fails and
# its reproducer is printed. Ends with one line "fuzz: N passed, M failed".
#   scripts/fuzz.sh [seconds per harness, default 30] [jobs: build jobs and harnesses
#                   at once, default the number of processors]
# Exits non-zero on any finding. LPD_FUZZ_DIR names the scratch folder (default: a new
# one in $TMPDIR); what a failed harness found is kept there.
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
jobs=${2:-${LPD_JOBS:-$(nproc)}}
build=$root/build-fuzz

# harness name, longest input it is given (the parsers of files take long ones: a cost
# that grows faster than the input shows only there)
harnesses=(
    "connection 4096"
    "controlfile 4194304"
    "queueconfig 4194304"
    "ebcdicmap 4096"
    "scsinterpreter 4096"
)

fail_all() {
    echo "fuzz: $*"
    echo "fuzz: 0 passed, ${#harnesses[@]} failed"
    exit 1
}

command -v clang++ >/dev/null || fail_all "clang++ not found (scripts/install-deps.sh installs it)"
echo "fuzz: building the harnesses in $build"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLPD_FUZZ=ON -DLPD_BENCH=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; fail_all "configure failed"; }
cmake --build "$build" -j "$jobs" --target fuzzers || fail_all "build failed"

scratch=${LPD_FUZZ_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/lpd-fuzz.XXXXXX")}
mkdir -p "$scratch"
# A harness that writes files (the connection's spool) writes them into its own temporary
# folder; in memory when possible, so that the disk does not set the pace.
shm=""
if [ -d /dev/shm ] && [ -w /dev/shm ]; then shm=$(mktemp -d /dev/shm/lpd-fuzz.XXXXXX); fi
trap '[ -n "$shm" ] && rm -rf "$shm"' EXIT

run_one() { # name, max_len
    local name=$1 maxlen=$2 dir=$scratch/$1
    rm -rf "$dir"
    mkdir -p "$dir/artifacts" "$dir/tmp"
    cp -r "$root/tests/fuzz/corpus/$name" "$dir/corpus"
    if [ -d "$scratch/long/$name" ]; then cp "$scratch/long/$name"/* "$dir/corpus/"; fi
    local tmp=$dir/tmp
    if [ -n "$shm" ]; then tmp=$shm/$name && mkdir -p "$tmp"; fi
    # libFuzzer stops by itself after max_total_time; the outer limit is for a harness
    # that no longer answers at all.
    (cd "$dir" && TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        timeout -k 10 $((seconds + 120)) "$build/tests/fuzz/fuzz_$name" corpus \
        -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len="$maxlen" \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" >"$dir/log" 2>&1)
    echo $? >"$dir/rc"
}

# The long seeds (megabytes of one line) are made here rather than checked in.
rm -rf "$scratch/long"
python3 "$root/tests/fuzz/make_corpus.py" --long "$scratch/long" || fail_all "long seeds failed"

echo "fuzz: running ${#harnesses[@]} harnesses for ${seconds}s each in $scratch"
for entry in "${harnesses[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    # shellcheck disable=SC2086
    run_one $entry &
done
wait

passed=0 failed=0
for entry in "${harnesses[@]}"; do
    name=${entry%% *}
    dir=$scratch/$name
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    findings=$(find "$dir/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o \
        -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort)
    if [ "$rc" = 0 ] && [ -z "$findings" ]; then
        echo "fuzz_$name: passed, ${runs:-0} executions"
        passed=$((passed + 1))
        rm -rf "$dir"
        continue
    fi
    failed=$((failed + 1))
    echo "fuzz_$name: FAILED (exit $rc), ${runs:-0} executions; log: $dir/log"
    grep -E -m 5 'runtime error|ERROR: |SUMMARY: |Test unit written|Killed|Terminated' "$dir/log" |
        sed 's/^/    /'
    for f in $findings; do
        echo "    reproducer: $f"
        echo "    rerun: $build/tests/fuzz/fuzz_$name $f"
    done
    [ -n "$findings" ] || echo "    no reproducer written (see the log)"
done
[ "$failed" -eq 0 ] && [ -z "${LPD_FUZZ_DIR:-}" ] && rm -rf "$scratch"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
