#!/usr/bin/env bash
# What a newcomer reads first: the README's first screen (30 lines) says what
# peer A is and gives the two commands, .ci/run runs the README's test
# command, the README has the "Nothing arrives?" checklist with its items, and
# every relative link in the README and docs/ leads to a file (and a heading,
# where it names one).
# Usage: tests/docs/check_readme.sh SOURCE-DIR
set -uo pipefail
cd "$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

first=$(head -n 30 README.md)
grep -q '^peer A is ' <<<"$first" || fail "the first screen does not say what peer A is"
run=$(grep -m1 -o '^bash scripts/run\.sh' <<<"$first")
test_command=$(grep -m1 -o '^bash scripts/test\.sh' <<<"$first")
[ -n "$run" ] && [ -n "$test_command" ] || fail "the first screen lacks the run or the test command"
[ "$(grep -v '^\s*#' .ci/run | grep -v '^\s*$' | tail -n 1)" = "$test_command" ] \
    || fail ".ci/run does not run the README's test command ($test_command)"
grep -q '!\[.*\](docs/screenshot.png)' <<<"$first" || fail "the first screen has no picture"

checklist=$(sed -n '/^## Nothing arrives?/,/^## /p' README.md)
[ -n "$checklist" ] || fail "no \"Nothing arrives?\" checklist"
for item in "station's address" "50001 held" "ss -ulpn" "netstat -ano" "firewall" "another address are ignored" \
    "answers to port 50001"; do
    grep -qi -- "$item" <<<"$checklist" || fail "the checklist does not cover: $item"
done

# A heading's anchor as GitHub makes it: lower case, punctuation dropped, spaces to hyphens.
anchors() { sed -n 's/^#\{1,6\} //p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'; }
for page in README.md docs/*.md; do
    folder=$(dirname "$page")
    for link in $(grep -o '](\([^)#: ]*\)\(#[^) ]*\)\?)' "$page" | sed 's/^](//; s/)$//'); do
        file=${link%%#*}
        [ -z "$file" ] && file=$(basename "$page")
        [ -e "$folder/$file" ] || { fail "$page links to $link: no such file"; continue; }
        if [[ $link == *"#"* ]] && ! anchors "$folder/$file" | grep -qx "${link#*#}"; then
            fail "$page links to $link: no such heading"
        fi
    done
done
[ "$(wc -l <README.md)" -le 150 ] || fail "the README has $(wc -l <README.md) lines: move the long material to docs/"

[ $failures -eq 0 ] && echo "README: what peer A is and the two commands on the first screen, the checklist, every link leads somewhere"
[ $failures -eq 0 ]
