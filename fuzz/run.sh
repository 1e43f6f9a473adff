#!/usr/bin/env bash
# Runs each named fuzz target on a working copy of its committed corpus with
# one worker per hardware thread (libFuzzer's fork mode; FUZZ_WORKERS to
# change), for FUZZ_SECONDS or until FUZZ_RUNS executions in all, whichever
# comes first. Prints the executions and coverage reached, and on a finding
# the log's tail; the input is kept under findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${FUZZ_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
runs=${FUZZ_RUNS:-}
workers=${FUZZ_WORKERS:-$(nproc 2>/dev/null || echo 1)}
for name in "$@"; do
    work="$dir/corpus-work/$name"
    mkdir -p "$work" "$dir/findings/$name"
    cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
    log="$dir/fuzz-$name.log"
    limits=(-max_total_time="$seconds")
    if [ -n "$runs" ]; then limits+=(-runs="$runs"); fi
    if ! "$dir/fuzz/${name}_fuzz" -fork="$workers" "${limits[@]}" -rss_limit_mb=2048 \
        -artifact_prefix="$dir/findings/$name/" "$work" > "$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz target $name found a failure; the input is in $dir/findings/$name/" >&2
        exit 1
    fi
    # The fork mode's status lines: "#RUNS: cov: C ft: F corp: N exec/s E ... time: Ts ...",
    # RUNS counting every worker's executions (its exec/s is the last job's alone).
    status=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true)
    if [ -z "$status" ]; then
        echo "$name: no status line in $log" >&2
        exit 1
    fi
    read -r total cov ft took < <(sed -E \
        's/^#([0-9]+): cov: ([0-9]+) ft: ([0-9]+) .* time: ([0-9]+)s.*/\1 \2 \3 \4/' <<< "$status")
    echo "$name: $total runs in ${took}s ($((total / (took > 0 ? took : 1))) exec/s on $workers" \
        "workers), cov $cov ft $ft"
done
