#!/usr/bin/env python3
"""Fails when a C or C++ file of the tree differs from what clang-format makes
of it under the tree's .clang-format. Mend with: clang-format -i FILE."""
import os
import shutil
import subprocess
import sys

FOLDERS = ["src", "tests", "bench", "fuzz", "site", "common"]
SUFFIXES = (".cpp", ".h", ".c")


def files():
    for top in FOLDERS:
        for root, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.join(root, name)


def main():
    tool = shutil.which("clang-format")
    if tool is None:
        print("clang-format is not installed (tools/install-deps.sh installs it)")
        return 1
    paths = list(files())
    differ = []
    for i in range(0, len(paths), 50):
        batch = paths[i:i + 50]
        run = subprocess.run([tool, "--dry-run", "--Werror", *batch], capture_output=True, text=True)
        if run.returncode != 0:
            differ += sorted({line.split(":", 1)[0] for line in run.stderr.splitlines()
                              if ": error:" in line})
    for path in differ:
        print("not formatted: " + path)
    print("%d files checked, %d not formatted" % (len(paths), len(differ)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
