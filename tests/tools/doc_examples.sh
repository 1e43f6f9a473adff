#!/usr/bin/env bash
# Runs the examples of Markdown files and checks that the output they show
# is what the commands print, so that the documentation cannot drift from
# the programs.
#
# doc_examples.sh SAMPLE_IMAGE PATH_DIRS FILE.md...
#
# Each file's examples run in order in a fresh directory holding a copy of
# SAMPLE_IMAGE as sample.z64, with PATH_DIRS (the built commands' folders,
# colon-separated) first in PATH. An example is a ```console block: a line
# "$ COMMAND" is run by bash, standard error with standard output, and the
# lines up to the next command or the block's end are its output; a line
# "..." stands for any number of lines. A comment
# <!-- example: COMMAND --> before a block runs COMMAND first, unshown: it
# stands for what the reader does by hand, such as an edit in a paint program.
set -u
export LC_ALL=C
sample=$1
path_dirs=$2
shift 2

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Whether the lines of $2 (a file) are those of $1 (a file), "..." in $1
# matching any run of lines.
output_matches() {
    local -a want got
    mapfile -t want <"$1"
    mapfile -t got <"$2"
    local i=0 j=0 star=-1 mark=0
    while ((j < ${#got[@]})); do
        if ((i < ${#want[@]})) && [[ ${want[i]} == ... ]]; then
            star=$i mark=$j
            i=$((i + 1))
        elif ((i < ${#want[@]})) && [[ ${want[i]} == "${got[j]}" ]]; then
            i=$((i + 1)) j=$((j + 1))
        elif ((star >= 0)); then
            i=$((star + 1)) mark=$((mark + 1)) j=$mark
        else
            return 1
        fi
    done
    while ((i < ${#want[@]})) && [[ ${want[i]} == ... ]]; do
        i=$((i + 1))
    done
    ((i == ${#want[@]}))
}

# run_command FILE LINE COMMAND EXPECTED_FILE: runs it in the current
# directory and compares.
run_command() {
    local file=$1 line=$2 command=$3 want=$4 got
    got=$(mktemp)
    bash -c "$command" >"$got" 2>&1
    if ! output_matches "$want" "$got"; then
        fail "$file:$line: \$ $command"
        echo "  shown:"
        sed 's/^/    /' "$want"
        echo "  printed:"
        sed 's/^/    /' "$got"
    fi
    rm -f "$got"
}

for file in "$@"; do
    source=$(realpath "$file") || exit 1
    work=$(mktemp -d) || exit 1
    cp "$sample" "$work/sample.z64" || exit 1
    want=$work/.want
    (
        cd "$work" || exit 1
        export PATH="$path_dirs:$PATH"
        in_block=
        command=
        number=0
        commands=0
        while IFS= read -r line || [[ -n $line ]]; do
            number=$((number + 1))
            if [[ -z $in_block ]]; then
                if [[ $line =~ ^'<!-- example: '(.*)' -->'$ ]]; then
                    bash -c "${BASH_REMATCH[1]}" >/dev/null 2>&1 ||
                        fail "$file:$number: the step ${BASH_REMATCH[1]} failed"
                elif [[ $line == '```console' ]]; then
                    in_block=1
                fi
                continue
            fi
            if [[ $line == '```' || $line == '$ '* ]]; then
                [[ -n $command ]] && run_command "$file" "$command_line" "$command" "$want"
                command=
                if [[ $line == '```' ]]; then
                    in_block=
                else
                    command=${line#'$ '}
                    command_line=$number
                    commands=$((commands + 1))
                    : >"$want"
                fi
                continue
            fi
            [[ -n $command ]] && printf '%s\n' "$line" >>"$want"
        done <"$source"
        ((commands)) || fail "$file: no example"
        exit "$failures"
    )
    failures=$((failures + $?))
    rm -rf "$work"
done

if ((failures)); then
    echo "$failures examples do not show what the commands print"
    exit 1
fi
echo "every example shows what its commands print"
