#!/usr/bin/env bash
# Runs bench_ageing against its floor (floor_ageing: reads the same two files and puts every
# handle through one hash table) on one generated data set of 1,000,000 listed handles in 20,000
# jobs and 900,000 catalog handles, and prints a table of medians.
# Usage: bench/run-ageing.sh <builddir> [runs per figure, default 5]
set -euo pipefail

build=${1:?usage: $0 <builddir> [runs]}
runs=${2:-5}
bench=$build/bench/bench_ageing
floor=$build/bench/floor_ageing
for program in "$bench" "$floor"; do
    [[ -x $program ]] || { echo "missing $program: build bench_ageing and floor_ageing" >&2; exit 1; }
done

data=$(mktemp -d /tmp/pelicote-bench-ageing.XXXXXX)
trap 'rm -rf "$data"' EXIT
"$bench" generate "$data"

field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

bench_times=() bench_cpu=() bench_rss=() floor_times=() floor_cpu=() floor_rss=()
for ((i = 0; i < runs; i++)); do
    line=$("$floor" "$data")
    floor_times+=("$(field "$line" seconds)") floor_cpu+=("$(field "$line" cpu)")
    floor_rss+=("$(field "$line" maxrss_kb)")
    line=$("$bench" run "$data")
    bench_times+=("$(field "$line" seconds)") bench_cpu+=("$(field "$line" cpu)")
    bench_rss+=("$(field "$line" maxrss_kb)")
    phases=$line
done
ft=$(median "${floor_times[@]}") bt=$(median "${bench_times[@]}")
fc=$(median "${floor_cpu[@]}") bc=$(median "${bench_cpu[@]}")
fr=$(median "${floor_rss[@]}") br=$(median "${bench_rss[@]}")
printf '%-8s %9s %8s %9s %11s %10s %10s\n' program seconds "cpu s" "peak MiB" "time ratio" "cpu ratio" "mem ratio"
awk -v ft="$ft" -v bt="$bt" -v fc="$fc" -v bc="$bc" -v fr="$fr" -v br="$br" 'BEGIN {
    printf "%-8s %9.3f %8.3f %9.1f %11.2f %10.2f %10.2f\n", "floor", ft, fc, fr / 1024, 1, 1, 1
    printf "%-8s %9.3f %8.3f %9.1f %11.2f %10.2f %10.2f\n", "ageing", bt, bc, br / 1024, bt / ft, bc / fc, br / fr
}'
echo "medians of $runs runs; ageing phases of its last run: $phases"
