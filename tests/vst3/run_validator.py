#!/usr/bin/env python3
"""Runs Steinberg's VST3 validator in extensive mode on the built plug-in bundle.

Usage: run_validator.py <validator> <bundle.vst3>

Passes when the validator ran to its "Result" line and every test passed, except
that the program-name check may fail for one reason only: the plug-in's program
list reports programs with an empty name, which the product does on purpose.
"""

import os
import re
import subprocess
import sys

RESULT = re.compile(r"^Result: (\d+) tests passed, (\d+) tests failed$")
SUITE = re.compile(r"^TestSuite : (.+)$")
TEST = re.compile(r"^\[(.+)\]$")
SUCCEEDED = "[Succeeded]"
FAILED = "[XXXXXXX Failed]"

# The one failure the product accepts: the program scan, failing only because
# its programs have no name.
ACCEPTED_FAILURE = "Scan Programs"
UNNAMED_PROGRAM = re.compile(r"^ERROR: Programlist \d+->Program \d+: has no name!!!$")

# Seconds the validator may take; an extensive run takes one or two minutes.
TIMEOUT = 600


def parse(output):
    """Returns (result match or None, [(suite, test, passed, lines)])."""
    result = None
    tests = []
    suite = ""
    current = None  # (name, lines) of the test being read
    for raw in output.splitlines():
        line = raw.rstrip()
        if line in (SUCCEEDED, FAILED):
            if current is not None:
                tests.append((suite, current[0], line == SUCCEEDED, current[1]))
                current = None
            continue
        m = SUITE.match(line)
        if m:
            suite = m.group(1)
            continue
        m = RESULT.match(line)
        if m:
            result = m
            continue
        m = TEST.match(line)
        if m and current is None:
            current = (m.group(1), [])
            continue
        if current is not None:
            current[1].append(line)
    return result, tests


def is_accepted_failure(test, lines):
    errors = [l for l in lines if l.startswith("ERROR")]
    return (test == ACCEPTED_FAILURE and errors
            and all(UNNAMED_PROGRAM.match(l) for l in errors))


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    validator, bundle = argv[1], os.path.normpath(argv[2])
    if not os.access(validator, os.X_OK):
        print(f"FAIL: no validator at {validator}: run scripts/build-validator")
        return 1
    if not os.path.isdir(bundle):
        print(f"FAIL: no plug-in bundle at {bundle}")
        return 1

    # No window is needed: without DISPLAY the validator never reaches a display that
    # happens to be around (nor waits on one that does not answer).
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        proc = subprocess.run([validator, "-e", bundle], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", env=environment, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout or ""
        print(output if isinstance(output, str) else output.decode(errors="replace"))
        print(f"FAIL: the validator did not finish within {TIMEOUT} s")
        return 1
    output = proc.stdout
    result, tests = parse(output)

    problems = []
    if result is None:
        problems.append("the validator printed no Result line")
    else:
        print(result.group(0))
    if proc.returncode < 0:
        problems.append(f"the validator died of signal {-proc.returncode}")

    failed = [(s, t, lines) for s, t, ok, lines in tests if not ok]
    unexpected = [(s, t, lines) for s, t, lines in failed
                  if not is_accepted_failure(t, lines)]
    if unexpected:
        names = "; ".join(f"{s} / {t}" for s, t, _ in unexpected)
        problems.append(f"failing tests: {names}")
        for s, t, lines in unexpected:
            problems.append(f"  [{t}] ({s}):")
            problems.extend(f"    {l}" for l in lines if l and not l.startswith("Info:"))

    if result is not None:
        passed_count, failed_count = int(result.group(1)), int(result.group(2))
        passed_seen = sum(1 for _, _, ok, _ in tests if ok)
        if passed_count == 0:
            problems.append("the validator ran no test")
        if (passed_count, failed_count) != (passed_seen, len(failed)):
            problems.append(f"the Result line does not match the {passed_seen} passed and "
                            f"{len(failed)} failed tests read from the output")
        if not failed and proc.returncode != 0:
            problems.append(f"no test failed but the validator exited with {proc.returncode}")

    if problems:
        print(output)
        print("FAIL: " + "\n".join(problems))
        return 1
    for s, t, _ in failed:
        print(f"accepted: {s} / {t} (the product's programs have an empty name)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
