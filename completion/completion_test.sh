#!/usr/bin/env bash
# The completion script as bash drives it: each command is registered by
# name, and its function, called with COMP_WORDS and COMP_CWORD set as bash
# sets them, replies with the options, values and files it should.
set -u
export LC_ALL=C
source "$1" || exit 1

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir karts karts2 roms
touch a.z64 b.V64 c.n64 image.rom notes.txt roms/x.z64 patch.bps kart.png

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for name in rivtex rivtex-import rivtex-list rivtex-convert rivtex-patch mio0; do
    complete -p "$name" >/dev/null 2>&1 || fail "no completion registered for $name"
done

# The replies for a command line whose last word is being completed, sorted,
# on one line.
replies() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    local compspec function
    compspec=$(complete -p "$1")
    function=${compspec#*-F }
    function=${function%% *}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

# expect "REPLIES" WORD...: the words of the line, the last one being completed.
expect() {
    local want=$1 got
    shift
    got=$(replies "$@")
    [[ $got == "$want" ]] || fail "$(printf '[%s] ' "$@"): got \"$got\", want \"$want\""
}

# A ROM image may have any name: every file and directory.
any_file="a.z64 b.V64 c.n64 image.rom kart.png karts karts2 notes.txt patch.bps roms "
directories="karts karts2 roms "

expect "$any_file" rivtex ""
expect "$any_file" rivtex-list -j ""
expect "image.rom " rivtex i
expect "notes.txt " rivtex-import n
expect "roms/x.z64 " rivtex-list roms/
expect "-d -v -w " rivtex -
expect "$directories" rivtex -d ""

# Options, long options and their values in every form.
expect "--json " rivtex-list --j
expect "--gallery --help --json --sheets --version --wheel-palette -g -h -j -s -w " rivtex-list -
expect "$directories" rivtex-list -g ""
expect "$directories" rivtex-list -s ""
expect "$directories" rivtex-import -d ""
expect "karts karts2 " rivtex-import -nd k
expect "karts karts2 " rivtex-import --png-dir = k
expect "$directories" rivtex-import --png-dir =
expect "--png-dir=karts --png-dir=karts2 " rivtex-import --png-dir=k
expect "--dry-run " rivtex-import --dr
expect "$any_file" rivtex-import -o ""
expect "" rivtex-import -w ""
expect "karts karts2 patch.bps roms " rivtex-import -b ""
expect "" rivtex-import -- --
expect "$any_file" rivtex-import -n -- ""

# rivtex-convert: the command, each command's options, formats and files.
expect "--help --version -h to-png to-raw " rivtex-convert ""
expect "to-png to-raw " rivtex-convert to
expect "ci4 ci8 " rivtex-convert to-raw -f c
expect "ia1 ia16 ia4 ia8 " rivtex-convert to-png --format = ia
expect "--exact " rivtex-convert to-raw --e
expect "" rivtex-convert to-png --e
expect "--width " rivtex-convert to-png --w
expect "kart.png karts karts2 roms " rivtex-convert to-raw -f ci8 ""
expect "$any_file" rivtex-convert to-png -f ci8 -W 64 ""
expect "kart.png karts karts2 roms " rivtex-convert to-png -fci8 -W 64 -H64 a.z64 ""
expect "" rivtex-convert to-png -W ""

# rivtex-patch: its commands and the files of each.
expect "--help --version -h apply create info " rivtex-patch ""
expect "karts karts2 patch.bps roms " rivtex-patch info ""
expect "$any_file" rivtex-patch apply ""
expect "karts karts2 patch.bps roms " rivtex-patch apply a.z64 ""
expect "$any_file" rivtex-patch create a.z64 ""

# mio0: any file.
expect "--decompress " mio0 --de
expect "$any_file" mio0 -c ""
expect "" mio0 -d -o ""

if ((failures)); then
    echo "$failures completion cases failed"
    exit 1
fi
echo "all completion cases passed"
