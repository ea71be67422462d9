#!/usr/bin/python3
"""The test command's closing figures, from CTest's JUnit files and the
Windows step's own line ("windows: N passed, M failed[, K skipped]").

Prints a line for each skipped test with its reason (the test's own "SKIP:"
line, or CTest's), then "passed failed skipped" as three numbers.
Usage: test_summary.py [--windows LOG] JUNIT...
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case):
    out = case.findtext("system-out") or ""
    for line in out.splitlines():
        said = re.search(r"\bSKIP:?\s*(.*)", line)
        if said:
            return said.group(1).strip() or line.strip()
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        return skipped.get("message")
    return "no reason given"


def main(arguments):
    passed = failed = skipped = 0
    windows = None
    if arguments[:1] == ["--windows"]:
        windows, arguments = arguments[1], arguments[2:]
    for path in arguments:
        try:
            suite = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            print("summary: %s could not be read (%s): counted as one failure" % (path, error))
            failed += 1
            continue
        for case in suite.iter("testcase"):
            status = case.get("status")
            if case.find("failure") is not None or status == "fail":
                failed += 1
            elif case.find("skipped") is not None or status in ("notrun", "disabled"):
                skipped += 1
                print("skipped: %s: %s" % (case.get("name"), skip_reason(case)))
            else:
                passed += 1
    if windows:
        try:
            text = open(windows, errors="replace").read()
        except OSError:
            text = ""
        line = re.findall(r"^windows: (\d+) passed, (\d+) failed(?:, (\d+) skipped)?$", text, re.M)
        if line:
            passed += int(line[-1][0])
            failed += int(line[-1][1])
            skipped += int(line[-1][2] or 0)
    print(passed, failed, skipped)


if __name__ == "__main__":
    main(sys.argv[1:])
