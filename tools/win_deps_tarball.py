#!/usr/bin/env python3
"""Checks a fetched source tarball against its pinned content digest and
writes it again as NAME.tar.xz with one top folder NAME, as the Windows
dependency build reads it.

  win_deps_tarball.py digest ARCHIVE [--omit GLOB]...
  win_deps_tarball.py repack ARCHIVE OUT NAME DIGEST [--omit GLOB]...

The digest covers what the build sees, not the compressed bytes: every
member's path below its top folder, its kind, its executable bit and its
content (a link's target), sorted by path. So an archive made again by the
host, or another compression of the same tree, still matches, and a single
changed byte does not. Members matching an --omit pattern are left out of
both the digest and the copy.

Nothing in an archive is trusted: absolute paths, "..", links that leave the
tree, devices and more than one top folder are refused, and its size and
member count are capped. Exit status: 0 ok, 3 digest mismatch, 4 refused.
"""
import argparse
import fnmatch
import io
import hashlib
import os
import posixpath
import sys
import tarfile

MAX_MEMBERS = 100_000
MAX_TOTAL_BYTES = 2 << 30
MAX_FILE_BYTES = 512 << 20


class Refused(Exception):
    pass


def _relative(member, top):
    name = member.name.rstrip("/")
    if name.startswith("/") or ".." in name.split("/"):
        raise Refused("unsafe path %r" % member.name)
    head, _, rest = name.partition("/")
    if top[0] is None:
        top[0] = head
    elif head != top[0]:
        raise Refused("more than one top folder (%r, %r)" % (top[0], head))
    return rest


def _link_stays_inside(rel, target):
    if target.startswith("/"):
        return False
    joined = posixpath.normpath(posixpath.join(posixpath.dirname(rel), target))
    return joined != ".." and not joined.startswith("../")


def walk(archive, omit, sink=None):
    """The archive's digest; each kept member also goes to `sink` (a function
    of the relative path, the member and its file object)."""
    entries = []
    total = 0
    top = [None]
    with tarfile.open(archive, "r|*") as tar:
        for count, member in enumerate(tar, 1):
            if count > MAX_MEMBERS:
                raise Refused("more than %d members" % MAX_MEMBERS)
            rel = _relative(member, top)
            if rel == "" and member.isdir():
                continue
            if any(fnmatch.fnmatchcase(rel, pattern) for pattern in omit):
                continue
            executable = "x" if member.mode & 0o111 else "-"
            data = None
            if member.isdir():
                entries.append((rel, "d"))
            elif member.issym():
                if not _link_stays_inside(rel, member.linkname):
                    raise Refused("link %r leaves the tree" % member.name)
                entries.append((rel, "l " + member.linkname))
            elif member.isfile():
                if member.size > MAX_FILE_BYTES:
                    raise Refused("%r is larger than %d bytes" % (member.name, MAX_FILE_BYTES))
                total += member.size
                if total > MAX_TOTAL_BYTES:
                    raise Refused("more than %d bytes unpacked" % MAX_TOTAL_BYTES)
                data = tar.extractfile(member).read()
                entries.append((rel, "f %s %s" % (executable, hashlib.sha256(data).hexdigest())))
            else:
                raise Refused("%r is neither a file, a folder nor a link" % member.name)
            if sink is not None:
                sink(rel, member, data)
    if top[0] is None:
        raise Refused("the archive is empty")
    h = hashlib.sha256()
    for rel, what in sorted(entries):
        h.update(("%s\0%s\n" % (rel, what)).encode("utf-8", "surrogateescape"))
    return h.hexdigest()


def repack(archive, out, name, digest, omit):
    tmp = out + ".part"
    try:
        with tarfile.open(tmp, "w:xz", format=tarfile.PAX_FORMAT) as dst:
            def sink(rel, member, data):
                info = tarfile.TarInfo(name + "/" + rel)
                info.mtime = member.mtime
                info.mode = 0o755 if member.isdir() or member.mode & 0o111 else 0o644
                if member.isdir():
                    info.type = tarfile.DIRTYPE
                    dst.addfile(info)
                elif member.issym():
                    info.type = tarfile.SYMTYPE
                    info.linkname = member.linkname
                    dst.addfile(info)
                else:
                    info.size = len(data)
                    dst.addfile(info, io.BytesIO(data))
            got = walk(archive, omit, sink)
        if got != digest:
            print("content digest %s, pinned %s" % (got, digest), file=sys.stderr)
            return 3
        os.replace(tmp, out)
        return 0
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    d = sub.add_parser("digest")
    d.add_argument("archive")
    r = sub.add_parser("repack")
    r.add_argument("archive")
    r.add_argument("out")
    r.add_argument("name")
    r.add_argument("digest")
    for s in (d, r):
        s.add_argument("--omit", action="append", default=[])
    args = p.parse_args()
    try:
        if args.command == "digest":
            print(walk(args.archive, args.omit))
            return 0
        return repack(args.archive, args.out, args.name, args.digest, args.omit)
    except (Refused, tarfile.TarError, EOFError, OSError) as e:
        print("refused: %s" % e, file=sys.stderr)
        return 4


if __name__ == "__main__":
    sys.exit(main())
