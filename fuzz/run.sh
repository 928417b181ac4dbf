#!/bin/sh
# Runs every libFuzzer harness of the build folder $1 for $2 seconds each (60 by default),
# $3 of them at once (1 by default), then prints each harness's executions, executions per
# second (and, where /usr/bin/time can tell, per second of processor time: on a loaded machine
# the fair figure) and coverage.
# New inputs go to $1/fuzz-work/<name>/corpus, crashing ones to $1/fuzz-work/<name>/; the
# saved corpus and findings under fuzz/ are read, never written. Fails when a harness fails.
set -eu
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-60}
PARALLEL=${3:-1}
SOURCE=$(cd "$(dirname "$0")" && pwd)

run_one() {
    name=$1
    work="$BUILD/fuzz-work/$name"
    mkdir -p "$work/corpus"
    findings=""
    [ -d "$SOURCE/findings/$name" ] && findings="$SOURCE/findings/$name"
    timed=""
    [ -x /usr/bin/time ] && timed="/usr/bin/time -f %U,%S -o $work/cpu"
    # shellcheck disable=SC2086 # no findings folder or no timer: no argument
    if $timed "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -max_len=8192 -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/corpus" "$SOURCE/corpus/$name" $findings >"$work/log" 2>&1; then
        echo "ok" >"$work/result"
    else
        echo "FAILED" >"$work/result"
    fi
}

names=$(for h in "$SOURCE"/*_fuzz.cpp; do basename "$h" _fuzz.cpp; done)
running=0
for name in $names; do
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$PARALLEL" ]; then
        wait
        running=0
    fi
done
wait

status=0
printf '%-20s %-7s %12s %8s %10s %8s %8s %s\n' harness result executions exec/s exec/cpu-s cov ft \
    corpus
for name in $names; do
    work="$BUILD/fuzz-work/$name"
    result=$(cat "$work/result")
    done_line=$(grep -a 'DONE ' "$work/log" | tail -n 1 || true)
    runs=$(grep -a 'stat::number_of_executed_units' "$work/log" | awk '{print $2}' || true)
    rate=$(grep -a 'stat::average_exec_per_sec' "$work/log" | awk '{print $2}' || true)
    per_cpu=$(awk -F, -v runs="${runs:-0}" '$1+$2 > 0 {printf "%d", runs / ($1 + $2)}' \
        "$work/cpu" 2>/dev/null || true)
    cov=$(echo "$done_line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$done_line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    corp=$(echo "$done_line" | sed -n 's/.* corp: \([^ ]*\).*/\1/p')
    printf '%-20s %-7s %12s %8s %10s %8s %8s %s\n' "$name" "$result" "${runs:-?}" "${rate:-?}" \
        "${per_cpu:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
    if [ "$result" != ok ]; then
        status=1
        echo "--- $name: see $work/log; its crashing input is in $work/" >&2
        tail -n 30 "$work/log" >&2
    fi
done
exit $status
