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
# Every shell block (fenced as sh, or with a $ or PS> prompt) says, on the
# line before it, either that tests run it (<!-- run by FILE, ... -->: each of
# its commands, comments left out, stands in one of those files) or that it
# is an example (<!-- example... -->).
while IFS= read -r line; do
    fail "$line"
done < <(python3 - README.md docs/*.md <<'PY'
import os, re, sys
for page in sys.argv[1:]:
    lines = open(page).read().split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        info, start = lines[i][3:].strip(), i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        i += 1
        prompted = any(re.match(r"(\$|PS>) ", line) for line in body)
        if info != "sh" and not prompted:
            continue
        marker = lines[start - 1] if start > 0 else ""
        where = "%s:%d" % (page, start + 1)
        if re.fullmatch(r"<!-- example\b.*-->", marker):
            continue
        said = re.fullmatch(r"<!-- run by (.+) -->", marker)
        if not said:
            print("%s: a shell block neither run by a test (<!-- run by FILE -->) nor marked as an example" % where)
            continue
        files = [name.strip() for name in said.group(1).split(",")]
        texts = []
        for name in files:
            if not os.path.isfile(name):
                print("%s: says it is run by %s, which does not exist" % (where, name))
            else:
                texts.append(open(name).read())
        for line in body:
            command = re.sub(r"\s+#.*$", "", line).strip()
            if command and not any(command in text for text in texts):
                print("%s: '%s' is not in %s" % (where, command, ", ".join(files)))
PY
)

[ "$(wc -l <README.md)" -le 150 ] || fail "the README has $(wc -l <README.md) lines: move the long material to docs/"

[ $failures -eq 0 ] && echo "README: what peer A is and the two commands on the first screen, the checklist, every link leads somewhere, every shell block run by a test or marked as an example"
[ $failures -eq 0 ]
