#!/usr/bin/env bash
# Runs each named fuzz target for FUZZ_SECONDS on a working copy of its
# committed corpus; prints the executions reached, and the log on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${FUZZ_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
for name in "$@"; do
    work="$dir/corpus-work/$name"
    mkdir -p "$work" "$dir/findings/$name"
    cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
    log="$dir/fuzz-$name.log"
    if ! "$dir/fuzz/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$dir/findings/$name/" "$work" > "$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz target $name found a failure; the input is in $dir/findings/$name/" >&2
        exit 1
    fi
    echo "$name: $(grep -Eo 'Done [0-9]+ runs' "$log" | tail -n 1 || echo '? runs') in ${seconds}s"
done
