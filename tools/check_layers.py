#!/usr/bin/env python3
"""Checks that every include in src/ points down the layers, and that one
transport and one address builder serve every request to the game site.

Each folder with a CMakeLists.txt is one target; the targets it links (and
theirs, transitively) are the folders it may include from. A cycle in the link
graph, or an include of a folder the target does not link, fails the check.
"""
import os
import re
import sys

SRC = "src"
LIB = re.compile(r"add_(?:library|executable)\(\s*([\w-]+)")
LINK = re.compile(r"target_link_libraries\(\s*([\w-]+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def target_folders():
    """Maps each folder (relative to src/) to its targets and their ds_ links."""
    folders = {}
    for root, _, files in os.walk(SRC):
        if "CMakeLists.txt" not in files or root == SRC:
            continue
        text = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
        folder = os.path.relpath(root, SRC)
        names = set(LIB.findall(text))
        links = set()
        for name, args in LINK.findall(text):
            if name in names:
                links.update(w for w in args.split() if w.startswith("ds_"))
        folders[folder] = (names, links - names)
    return folders


# Only the transport makes a curl handle or starts the curl child, and only
# the address builder knows the site's pages, so both keep one policy.
TRANSPORT = "online/http.cpp"
ADDRESSES = "online/site_address.cpp"
CURL_HANDLE = re.compile(r"\b(curl_easy_init|curl_multi_init|CurlEasy::make|kCurlProgram)\b")
SITE_PAGE = re.compile(r'"[^"\n]*(\.php|/auth/|/update/|/api)[^"\n]*"')
# Where the curl program's name is defined, and the deployment's own
# GAME_API_URL, which the address builder does not use.
CURL_NAME_FILES = ("platform/curl_program.h", "platform/linux/curl_program.cpp",
                   "platform/windows/curl_program.cpp")
API_URL_FILE = "shell/deployment.h"


def one_transport():
    problems = []
    for root, _, files in os.walk(SRC):
        for name in files:
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, SRC)
            text = open(path, encoding="utf-8").read()
            code = re.sub(r"//[^\n]*", "", text)
            if rel != TRANSPORT and rel not in CURL_NAME_FILES:
                for m in CURL_HANDLE.finditer(code):
                    problems.append("%s: %s outside the transport (%s)" % (rel, m.group(1), TRANSPORT))
            if rel not in (ADDRESSES, API_URL_FILE):
                for m in SITE_PAGE.finditer(code):
                    problems.append("%s: builds a site address %s outside %s" % (rel, m.group(0), ADDRESSES))
    return problems


def main():
    folders = target_folders()
    owner = {t: f for f, (names, _) in folders.items() for t in names}
    deps = {f: {owner[t] for t in links if t in owner} for f, (_, links) in folders.items()}
    problems = []

    # Cycles, and the folders each one may reach.
    reach = {}

    def walk(f, path):
        if f in path:
            problems.append("cycle: " + " -> ".join(path[path.index(f):] + [f]))
            return set()
        if f not in reach:
            seen = set()
            for d in deps[f]:
                seen |= {d} | walk(d, path + [f])
            reach[f] = seen
        return reach[f]

    for f in sorted(folders):
        walk(f, [])

    def folder_of(path):
        parts = os.path.dirname(path).split("/")
        while parts:
            cand = "/".join(parts)
            if cand in folders:
                return cand
            parts.pop()
        return None

    for f in sorted(folders):
        base = os.path.join(SRC, f)
        for root, dirs, files in os.walk(base):
            rel = os.path.relpath(root, SRC)
            if rel != f and rel in folders:
                dirs[:] = []
                continue
            for name in files:
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                text = open(os.path.join(root, name), encoding="utf-8").read()
                for inc in INCLUDE.findall(text):
                    if not os.path.exists(os.path.join(SRC, inc)):
                        continue  # generated, or beside the file
                    to = folder_of(inc)
                    if to is None or to == f or to in reach[f]:
                        continue
                    problems.append("%s/%s includes %s: %s does not link %s"
                                    % (rel, name, inc, f, to))

    # The site is a program of its own: nothing of the game's.
    for root, _, files in os.walk("site"):
        for name in files:
            if name.endswith((".h", ".cpp")):
                text = open(os.path.join(root, name), encoding="utf-8").read()
                for inc in INCLUDE.findall(text):
                    if os.path.exists(os.path.join(SRC, inc)):
                        problems.append("site/%s includes the game's %s" % (name, inc))

    problems += one_transport()

    for p in problems:
        print(p)
    print("%d folders, %d problems" % (len(folders), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
