#!/usr/bin/env bash
# Runs the interface tests again and again while stress-ng keeps every core busy, the way a
# shared, loaded CI machine runs them: a test that hangs on timing or misses an event shows up
# here long before it shows up there.
#
#   bash scripts/stress-ui-tests.sh [rounds] [cpu-load] [parallel-runs] [name-regex]
#
# rounds         how many times the whole set runs (default 10)
# cpu-load       stress-ng CPU workers kept busy meanwhile (default 6; 0 runs without load)
# parallel-runs  test executables run at once (default 6)
# name-regex     only the executables whose name matches (default: the whole set)
#
# The set: every test under tests/ui, the reliability tests that drive the window or read a
# session's memory, and the command-line tests that race processes. Needs stress-ng (bash
# scripts/install-deps.sh --tools) and a build folder ($BUILD_DIR, default "build"), which is
# configured and brought up to date first. Each failing run's output is kept in
# $BUILD_DIR/stress-ui/ (or $STRESS_OUT); the tally is printed at the end and the exit status is
# 1 if any run failed.
# With $CPUS set (a taskset list such as "0,1"), the tests and the load share only those cores,
# as on a two-core CI machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${BUILD_DIR:-build}"
rounds="${1:-10}"
load="${2:-6}"
jobs="${3:-6}"
only="${4:-.}"
out="${STRESS_OUT:-$build/stress-ui}"
pin=()
if [ -n "${CPUS:-}" ]; then
    pin=(taskset -c "$CPUS")
fi

names=()
while IFS= read -r src; do
    names+=("tests/$(basename "$src" .cpp)")
done < <(find "$root/tests/ui" -name 'test_*.cpp' | sort)
for name in test_secrets_at_rest test_memory_after_work test_special_files test_core_dumps; do
    names+=("tests/reliability/$name")
done
for name in test_cli_links test_cli_dumpable test_cli_special_files; do
    names+=("tests/$name")
done
selected=()
for name in "${names[@]}"; do
    if [[ "$(basename "$name")" =~ $only ]]; then
        selected+=("$name")
    fi
done
[ "${#selected[@]}" -gt 0 ] || { echo "no test matches '$only'" >&2; exit 2; }

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
for name in "${selected[@]}"; do
    targets+=(--target "$(basename "$name")")
done
cmake --build "$build" -j "$(nproc)" "${targets[@]}" >/dev/null

rm -rf "$out"
mkdir -p "$out"
stress_pid=""
stop_load() {
    if [ -n "$stress_pid" ]; then
        kill -- "-$stress_pid" 2>/dev/null || kill "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
        stress_pid=""
    fi
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT TERM
if [ "$load" -gt 0 ]; then
    command -v stress-ng >/dev/null || { echo "stress-ng is not installed" >&2; exit 2; }
    set -m
    "${pin[@]}" stress-ng --cpu "$load" --timeout 0 >/dev/null 2>&1 &
    stress_pid=$!
    set +m
fi

# One run: the executable's output goes to a log that is kept only when it fails.
run_one() {
    local build="$1" out="$2" round="$3" name="$4" pin=()
    if [ -n "${CPUS:-}" ]; then
        pin=(taskset -c "$CPUS")
    fi
    local base log
    base="$(basename "$name")"
    log="$out/$base.round$round.log"
    if QT_QPA_PLATFORM=offscreen timeout 900 "${pin[@]}" "$build/$name" >"$log" 2>&1; then
        rm -f "$log"
        echo "pass $round $base"
    else
        echo "FAIL $round $base"
    fi
}
export -f run_one

start=$(date +%s)
for ((round = 1; round <= rounds; ++round)); do
    printf '%s\n' "${selected[@]}" |
        xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$out" "$round" {} |
        tee -a "$out/tally.txt" | grep '^FAIL' || true
    echo "round $round of $rounds done"
done
stop_load

runs=$(wc -l <"$out/tally.txt")
failures=$(grep -c '^FAIL' "$out/tally.txt" || true)
echo "$rounds rounds x ${#selected[@]} executables = $runs runs, $failures failed," \
     "$(($(date +%s) - start)) s, under $load CPU workers${CPUS:+ on cores $CPUS}"
if [ "$failures" -gt 0 ]; then
    grep '^FAIL' "$out/tally.txt" | awk '{print $3}' | sort | uniq -c
    echo "logs of the failed runs: $out"
    exit 1
fi
