#!/usr/bin/env bash
# The documentation checks must refuse what they are there to catch: a
# check that passes whatever the tree holds would let the documents drift.
# Each case breaks one thing in a scratch copy and expects the check's line.
#
# doc_checks_fail.sh SOURCE_DIR MARKDOWN_LINKS RIVTEX_LIST
set -u
src=$1 links=$2 list=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect_refusal WHAT LINE COMMAND...: the command fails and prints LINE.
expect_refusal() {
    local what=$1 line=$2 out
    shift 2
    if out=$("$@" 2>&1); then
        fail "$what: the check passed"
    elif ! grep -qxF -- "$line" <<<"$out"; then
        fail "$what: no line \"$line\" in:"
        echo "$out"
    fi
}

# Links: a sound tree passes; a missing file and a missing heading do not.
tree=$work/links
mkdir -p "$tree/docs"
printf '# Guide\n\n## A task\n' >"$tree/docs/guide.md"
printf '# Tool\n\n[the task](docs/guide.md#a-task)\n' >"$tree/README.md"
"$links" "$tree" >/dev/null || fail "links: a tree without broken links is refused"
cp "$tree/README.md" "$work/README.md"
printf '[guide](docs/gide.md)\n' >>"$tree/README.md"
expect_refusal "links: missing file" "README.md: link to a missing file: docs/gide.md" \
    "$links" "$tree"
cp "$work/README.md" "$tree/README.md"
printf '![picture](docs/guide.md#another-task)\n' >>"$tree/README.md"
expect_refusal "links: missing heading" \
    "README.md: link to a missing heading: docs/guide.md#another-task" "$links" "$tree"

# Options: rivtex-list's man page without -s (its tag keeps --sheets only).
copy=$work/options
mkdir -p "$copy/list" "$copy/docs" "$copy/completion"
cp "$src/list/options.cc" "$copy/list/"
cp "$src/completion/rivtex" "$copy/completion/"
sed 's/^\\fB\\-s\\fP \\fIDIR\\fP, //' "$src/docs/rivtex-list.1" >"$copy/docs/rivtex-list.1"
cmp -s "$src/docs/rivtex-list.1" "$copy/docs/rivtex-list.1" && fail "options: -s's tag not found"
expect_refusal "options: -s not in the man page" \
    "FAIL: rivtex-list: -s is in its source (list/options.cc) but not in its man page" \
    bash "$(dirname "$0")/options_documented.sh" "$copy" rivtex-list "$list" list/options.cc

if ((failures)); then
    echo "$failures documentation checks pass where they must fail"
    exit 1
fi
echo "the documentation checks refuse a broken link, a missing heading and an undocumented option"
