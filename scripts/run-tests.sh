#!/usr/bin/env bash
# The test command: installs what is needed, builds the program three times (an
# optimised build with warnings as errors, one with AddressSanitizer and
# UndefinedBehaviorSanitizer, and one with ThreadSanitizer built by clang), runs every
# test of the first two with ctest and, in the third, every test that needs no window,
# runs every fuzz harness for 30 s (scripts/fuzz.sh, one test each; LPD_FUZZ_SECONDS=0
# leaves it out), and ends with one line "N passed, N failed, N skipped" over all of
# it.  Exits non-zero on any failure.
#   scripts/run-tests.sh [extra ctest arguments, e.g. -R integration]
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${LPD_JOBS:-$(nproc)}
started=$(date +%s)

step() { printf '\n=== %s (%ds)\n' "$*" "$(( $(date +%s) - started ))"; }

step "install dependencies"
scripts/install-deps.sh || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

configure_and_build() { # dir, cmake options...
    local dir=$1; shift
    step "configure $dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLPD_WERROR=ON "$@" || return 1
    step "build $dir"
    cmake --build "$dir" -j "$jobs" || return 1
}

passed=0 failed=0 skipped=0
failures=$(mktemp)
trap 'rm -f "$failures"' EXIT
status=0

run_ctest() { # dir, label, ctest arguments of this build...
    local dir=$1 label=$2 junit="$1/ctest-results.xml"
    shift 2
    step "test $dir"
    rm -f "$junit"
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 900 \
        --output-junit "$(basename "$junit")" "$@" "${ctest_args[@]}") || status=1
    if [ -f "$junit" ]; then
        read -r p f s < <(python3 - "$junit" "$label" "$failures" <<'PY'
import sys, xml.etree.ElementTree as ET
junit, label, failures = sys.argv[1:4]
p = f = s = 0
with open(failures, "a") as out:
    for tc in ET.parse(junit).getroot().iter("testcase"):
        st = tc.get("status", "")
        if st == "run":
            p += 1
        elif st in ("notrun", "disabled") or tc.find("skipped") is not None:
            s += 1
        else:
            f += 1
            # The end of what the case printed, so that the last lines of the run say
            # which case failed and how.
            text = "".join(e.text or "" for e in tc.iter("system-out"))
            tail = text.rstrip("\n").splitlines()[-25:]
            out.write(f"--- {label}: {tc.get('name')} ({st})\n")
            out.writelines(f"    {line}\n" for line in tail)
print(p, f, s)
PY
        )
        echo "$label: $p passed, $f failed, $s skipped"
        passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    else
        echo "$label: no test results"
        failed=$((failed + 1))
        status=1
    fi
}

ctest_args=("$@")

if configure_and_build build; then
    run_ctest build "release build"
else
    echo "build failed"; failed=$((failed + 1)); status=1
fi

# Sanitizer build: the whole suite again; benchmarks are left out.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -f "$root/tests/lsan.supp" ]; then
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
fi
if configure_and_build build-asan -DLPD_SANITIZE=ON -DLPD_BENCH=OFF; then
    run_ctest build-asan "sanitizer build"
else
    echo "sanitizer build failed"; failed=$((failed + 1)); status=1
fi

# ThreadSanitizer build (clang; it cannot be combined with AddressSanitizer): the unit
# tests and the integration tests that need no window (label "window": they drive the
# dialogs, which run on the UI thread alone inside Qt's widgets). A race report ends
# the process with exit code 66, which fails its test (an integration test's server
# must exit 0 at SIGTERM). tests/tsan.supp names the uninstrumented code whose locks
# TSan cannot see. Three unit tests start a program through QProcess, whose vfork-style
# clone() the clang 14 run-time cannot follow (it aborts in the child); they start no
# thread of ours and run in both other builds.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
tsan_skip='^(EbcdicMapFiles\.GeneratorGivesTheCommittedFiles|SetupTest\.InstallsFilesEntriesAndStartsTheServerInAHomeWithADot|PortRightSystem\.NeededFollowsTheUserThePortAndTheProgram)$'
if configure_and_build build-tsan -DCMAKE_CXX_COMPILER=clang++ -DLPD_TSAN=ON -DLPD_BENCH=OFF; then
    run_ctest build-tsan "thread sanitizer build" -LE window -E "$tsan_skip"
else
    echo "thread sanitizer build failed"; failed=$((failed + 1)); status=1
fi

# Fuzzing: every libFuzzer harness for 30 s (LPD_FUZZ_SECONDS; 0 leaves it out) on its
# seed corpus, in the clang build build-fuzz; each harness counts as one test.
fuzz_seconds=${LPD_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
    step "fuzz"
    fuzz_log=$(mktemp)
    scripts/fuzz.sh "$fuzz_seconds" "$jobs" 2>&1 | tee "$fuzz_log"
    fuzz_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$fuzz_log" | tail -1)
    rm -f "$fuzz_log"
    if [ -n "$fuzz_line" ]; then
        read -r fp ff < <(echo "$fuzz_line" | sed -E 's/^fuzz: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/')
        echo "fuzzing: $fp passed, $ff failed"
        passed=$((passed + fp)) failed=$((failed + ff))
    else
        echo "fuzzing: no results"
        failed=$((failed + 1))
    fi
fi

[ "$failed" -eq 0 ] || status=1
step "done"
if [ -s "$failures" ]; then
    echo "failed cases:"
    cat "$failures"
fi
echo "$passed passed, $failed failed, $skipped skipped"
exit $status
