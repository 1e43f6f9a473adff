#!/usr/bin/env bash
# Every option of every command stands in four places that must agree: the
# command's option table in the source, its --help (rivtex's: the usage text
# it prints without arguments), the OPTIONS section of its man page and its
# bash completion.
#
# options_documented.sh SOURCE_DIR NAME EXE SOURCE_FILE [NAME EXE SOURCE_FILE]...
set -u
export LC_ALL=C
src=$1
shift

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The options a list of option names gives ("-d PNG_DIR", "-o, --offset=N"),
# one a line, sorted; a lone "--" (the end of the options) is none.
option_words() {
    grep -oE '(^|[ ,[|"])--?[A-Za-z0-9][A-Za-z0-9-]*' | sed -E 's/^[ ,[|"]//' | sort -u
}

# The options --help lists: the start of each line that begins with one, up
# to the gap before its description.
help_options() {
    sed -nE 's/^ {1,8}(-.*)$/\1/p' | sed -E 's/   .*//' | option_words
}

# The options the man page's OPTIONS section lists: each tag (the line after
# .TP) with the roff escapes and font macros taken out.
man_options() {
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | sed -n '/^\.TP/{n;p;}' |
        sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[BIR]+ //; s/"//g' | option_words
}

# The options of the synopsis: the usage lines of --help, up to the first
# blank line, or the man page's SYNOPSIS section.
help_synopsis() {
    sed -n '/^Usage:/,/^$/p' | option_words
}
man_synopsis() {
    sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$1" | sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[BIR]+ //' |
        tr '|' ' ' | option_words
}

# The options the completion offers: the quoted word lists of the command's
# function in completion/rivtex (_rivtex, _rivtex_import, ..., _rivtex_mio0).
completion_options() {
    local function=_rivtex
    [[ $1 == rivtex ]] || function=_rivtex_${1#rivtex-}
    function=${function//-/_}
    sed -n "/^$function() {/,/^}/p" "$src/completion/rivtex" | tr '\n' ' ' |
        grep -oE '"[^"]*"' | option_words
}

# The options in the source: getopt_long's table ({"name", ..._argument,
# nullptr, 'c'}) and the -h, --help and --version every companion command
# gets from util/command_line.h; rivtex reads its letters in a switch.
source_options() {
    local name=$1 file=$2
    if [[ $name == rivtex ]]; then
        grep -oE "case '[a-zA-Z]':" "$file" | sed -E "s/case '(.)':/-\1/"
    else
        grep -oE "\{\"[a-z0-9-]+\", *(no|required|optional)_argument, *nullptr, *'.'\}" "$file" |
            sed -E "s/\{\"([a-z0-9-]+)\".*'(.)'\}/--\1\n-\2/"
        printf '%s\n' -h --help --version
    fi | sort -u
}

# compare NAME WHAT_A LIST_A WHAT_B LIST_B: each option of A must be in B.
compare() {
    local name=$1 what_a=$2 a=$3 what_b=$4 b=$5 option
    for option in $(comm -23 <(echo "$a") <(echo "$b")); do
        fail "$name: $option is in its $what_a but not in its $what_b"
    done
}

while (($# >= 3)); do
    name=$1 exe=$2 relative=$3 file=$src/$3
    shift 3
    page=$src/docs/$name.1
    [[ -f $page ]] || { fail "$name: no man page $page"; continue; }
    if [[ $name == rivtex ]]; then
        help=$("$exe" 2>&1)
    else
        help=$("$exe" --help 2>&1) || fail "$name --help: status $?"
    fi
    from_help=$(help_options <<<"$help")
    from_man=$(man_options "$page")
    from_source=$(source_options "$name" "$file")
    [[ -n $from_source ]] || fail "$name: no options found in $file"
    compare "$name" "source ($relative)" "$from_source" "--help" "$from_help"
    compare "$name" "source ($relative)" "$from_source" "man page" "$from_man"
    compare "$name" "--help" "$from_help" "source ($relative)" "$from_source"
    compare "$name" "man page" "$from_man" "source ($relative)" "$from_source"
    from_completion=$(completion_options "$name")
    compare "$name" "source ($relative)" "$from_source" "completion" "$from_completion"
    compare "$name" "completion" "$from_completion" "source ($relative)" "$from_source"
    # Every short option but -h has its place in both synopses; rivtex's
    # usage text is fixed as it stands.
    shorts=$(grep -vx -e '--.*' -e '-h' <<<"$from_source")
    [[ $name == rivtex ]] || compare "$name" "source" "$shorts" "usage line" "$(help_synopsis <<<"$help")"
    compare "$name" "source" "$shorts" "man page's synopsis" "$(man_synopsis "$page")"
    echo "$name:" $from_source
done

if ((failures)); then
    echo "$failures options are not documented alike"
    exit 1
fi
echo "every option is in its command's source, --help, man page and completion"
