#!/usr/bin/env bash
# Runs bench_expect against its floor (floor_pty_drain: the same child in a pseudo-terminal,
# only drained) for 10 and 100 MiB of output and prints a table of medians. A third row, hold,
# is the floor that also keeps the output in memory: what holding the output costs by itself.
# Then the whole-run benchmark (bench_whole_run) against its floor.
# Usage: bench/run.sh <builddir> [runs per figure of the first, default 9]
set -euo pipefail

build=${1:?usage: $0 <builddir> [runs]}
runs=${2:-9}
flooder=$build/fakes/child_flooder
expect_bench=$build/bench/bench_expect
floor=$build/bench/floor_pty_drain
for program in "$flooder" "$expect_bench" "$floor"; do
    [[ -x $program ]] || { echo "missing $program: build child_flooder, bench_expect and floor_pty_drain" >&2; exit 1; }
done

# field <line> <name>: the value of name=value in a line of figures
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%-7s %-7s %9s %8s %8s %9s %9s %10s %11s\n' size program seconds MiB/s "cpu s" "peak MiB" "held MiB" "mem ratio" "time ratio"
for mb in 10 100; do
    floor_times=() expect_times=() floor_cpu=() expect_cpu=() floor_rss=() expect_rss=()
    hold_times=() hold_cpu=() hold_rss=() held=0 base=0
    for ((i = 0; i < runs; i++)); do
        line=$("$floor" "$flooder" "$mb" "RMAN> ")
        floor_times+=("$(field "$line" seconds)") floor_rss+=("$(field "$line" maxrss_kb)")
        floor_cpu+=("$(field "$line" cpu)")
        line=$("$floor" --hold "$flooder" "$mb" "RMAN> ")
        hold_times+=("$(field "$line" seconds)") hold_rss+=("$(field "$line" maxrss_kb)")
        hold_cpu+=("$(field "$line" cpu)")
        line=$("$expect_bench" "$flooder" "$mb")
        expect_times+=("$(field "$line" seconds)") expect_rss+=("$(field "$line" maxrss_kb)")
        expect_cpu+=("$(field "$line" cpu)")
        held=$(field "$line" bytes) base=$(field "$line" base_kb)
    done
    ft=$(median "${floor_times[@]}") et=$(median "${expect_times[@]}")
    fr=$(median "${floor_rss[@]}") er=$(median "${expect_rss[@]}")
    fc=$(median "${floor_cpu[@]}") ec=$(median "${expect_cpu[@]}")
    ht=$(median "${hold_times[@]}") hc=$(median "${hold_cpu[@]}") hr=$(median "${hold_rss[@]}")
    awk -v mb="$mb" -v ft="$ft" -v et="$et" -v fc="$fc" -v ec="$ec" -v fr="$fr" -v er="$er" \
        -v ht="$ht" -v hc="$hc" -v hr="$hr" -v held="$held" -v base="$base" 'BEGIN {
        h = held / 1048576
        printf "%-7s %-7s %9.3f %8.1f %8.3f %9.1f %9s %10s %11.2f\n", mb " MiB", "floor", ft, h / ft, fc, fr / 1024, "-", "-", 1
        printf "%-7s %-7s %9.3f %8.1f %8.3f %9.1f %9s %10s %11.2f\n", mb " MiB", "hold", ht, h / ht, hc, hr / 1024, "-", "-", ht / ft
        printf "%-7s %-7s %9.3f %8.1f %8.3f %9.1f %9.1f %10.2f %11.2f\n", mb " MiB", "expect", et, h / et, ec, er / 1024, h, (er - base) * 1024 / held, et / ft
    }'
done
echo "medians of $runs runs; cpu s: the reading process's own CPU time (the child's not counted);"
echo "mem ratio: (peak RSS - RSS before spawning) / bytes held in before()"

# The whole run (report and prune) against its floor, phase by phase, as medians of 5, at 1 and 3
# million listed handles (WHOLE_RUN_MILLIONS="1 3 10" adds 10 million: minutes, and some GiB).
echo
for millions in ${WHOLE_RUN_MILLIONS:-1 3}; do
    "$build/bench/bench_whole_run" none 5 "$millions"
    echo
done
