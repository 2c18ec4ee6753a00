#!/usr/bin/env python3
"""Check the language files the way the game's translator reads them.

Every file must hold the same keys as en.txt, no empty values, the markers of
each pattern key in its value, and no byte-order mark (it would spoil the first
key). Each pattern must also be the first to match a text of its own shape,
so that no earlier pattern swallows it. Exit status 1 on any failure.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from language_file import entries  # noqa: E402

MARKERS = ('"x"', '"y"', '"z"')
SAMPLES = {'"x"': "12", '"y"': "34", '"z"': "56"}
CODES = ("en", "pt", "es")


def parse(path):
    """(exact dict, pattern list of (key, value)) read as the translator does."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    exact, patterns = {}, []
    for key, value in entries(text):
        if any(m in key for m in MARKERS):
            patterns.append((key, value))
        else:
            exact[key] = value
    return raw, exact, patterns


def regex_for(key):
    parts = re.split(r'("x"|"y"|"z")', key)
    return re.compile("".join("(.+?)" if p in MARKERS else re.escape(p) for p in parts),
                      re.IGNORECASE | re.DOTALL)


def check_file(name, raw, exact, patterns):
    failures = []
    if raw.startswith(b"\xef\xbb\xbf"):
        failures.append(f"{name}: starts with a byte-order mark")
    for key, value in list(exact.items()) + patterns:
        if not value:
            failures.append(f"{name}: empty value for '{key}'")
    for key, value in patterns:
        for m in MARKERS:
            if key.count(m) > 1:
                failures.append(f"{name}: '{key}' repeats {m}")
            if m in key and m not in value:
                failures.append(f"{name}: '{key}' drops {m} from its value")
    compiled = [(key, regex_for(key)) for key, _ in patterns]
    for key, _ in patterns:
        sample = key
        for m, v in SAMPLES.items():
            sample = sample.replace(m, v)
        if sample in exact:
            continue
        first = next(k for k, rx in compiled if rx.fullmatch(sample))
        if first != key:
            failures.append(f"{name}: '{sample}' is caught by '{first}' before '{key}'")
    return failures


def check(folder):
    files = {c: parse(os.path.join(folder, c + ".txt")) for c in CODES}
    failures = []
    ref_exact, ref_patterns = set(files["en"][1]), [k for k, _ in files["en"][2]]
    for code, (raw, exact, patterns) in files.items():
        name = code + ".txt"
        failures += check_file(name, raw, exact, patterns)
        for key in sorted(ref_exact - set(exact)):
            failures.append(f"{name}: missing '{key}'")
        for key in sorted(set(exact) - ref_exact):
            failures.append(f"{name}: '{key}' is not in en.txt")
        if [k for k, _ in patterns] != ref_patterns:
            failures.append(f"{name}: pattern keys differ from en.txt in content or order")
    for failure in failures:
        print("FAIL " + failure)
    count = len(ref_exact) + len(ref_patterns)
    print(f"{count} texts in each of {', '.join(c + '.txt' for c in CODES)}"
          + ("" if failures else ": ok"))
    return not failures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "languages")
    return 0 if check(folder) else 1


if __name__ == "__main__":
    sys.exit(main())
