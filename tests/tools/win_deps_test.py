#!/usr/bin/env python3
"""The Windows libraries' sources and prefix: tools/fetch-win-deps.sh against
a local HTTPS server serving tarballs as a code host does, and
tools/build-win-deps.sh taking a prebuilt prefix from a cache folder."""
import hashlib
import http.server
import io
import os
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
FETCH = os.path.join(TOOLS, "fetch-win-deps.sh")
BUILD = os.path.join(TOOLS, "build-win-deps.sh")
TARBALL = os.path.join(TOOLS, "win_deps_tarball.py")

# name -> {relative path: (content, executable)}, a link as ("->", target)
TREE = {"README": (b"alpha\n", False), "configure": (b"#!/bin/sh\n", True), "src/a.c": (b"int a;\n", False),
        "include/alias.h": ("->", "../src/a.c")}


def make_tar(path, top, tree, mode="w:gz"):
    with tarfile.open(path, mode) as tar:
        for rel, (content, executable) in sorted(tree.items()):
            info = tarfile.TarInfo(top + "/" + rel)
            if content == "->":
                info.type, info.linkname = tarfile.SYMTYPE, executable
                tar.addfile(info)
            else:
                info.size, info.mode = len(content), 0o755 if executable else 0o644
                tar.addfile(info, io.BytesIO(content))


def run(argv, env, timeout=60):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env, stdin=subprocess.DEVNULL)


def digest(path, *omit):
    r = subprocess.run([sys.executable, TARBALL, "digest", path] + ["--omit=" + o for o in omit],
                       capture_output=True, text=True, timeout=30)
    return r


class Server:
    """HTTPS on loopback, port 0, with a certificate of its own; counts requests."""

    def __init__(self, root, tmp):
        self.cert, self.key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", self.key, "-out", self.cert], check=True, capture_output=True, timeout=30)
        self.requests = []
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=root, **k)

            def do_GET(self):
                outer.requests.append(self.path)
                super().do_GET()

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = "https://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Fetch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ds_fetch_")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.served = os.path.join(self.tmp, "served")
        os.makedirs(self.served)
        self.server = Server(self.served, self.tmp)
        self.addCleanup(self.server.close)
        # The pinned digest comes from the tree packed as the mirror packs
        # it; the host serves the same tree under another top folder, in
        # another compression, with large test data the build leaves out.
        mirror = os.path.join(self.tmp, "alpha-1.0.tar.xz")
        make_tar(mirror, "alpha-1.0", TREE, "w:xz")
        self.digest = digest(mirror).stdout.strip()
        make_tar(os.path.join(self.served, "alpha.tar.gz"), "alpha-0123abc",
                 dict(TREE, **{"test/big.dat": (b"x" * 4096, False)}))
        wrong = dict(TREE, **{"src/a.c": (b"int b;\n", False)})
        make_tar(os.path.join(self.served, "beta.tar.gz"), "beta-0123abc", wrong)
        self.cache = os.path.join(self.tmp, "cache")
        self.env = dict(os.environ, DUNESTOMP_WIN_DEPS_SOURCES=os.path.join(self.tmp, "no-shared"),
                        DUNESTOMP_WIN_DEPS_FETCH_CACHE=self.cache, CURL_CA_BUNDLE=self.server.cert,
                        DUNESTOMP_WIN_DEPS_LIST=os.path.join(self.tmp, "list.txt"))

    def write_list(self, *lines):
        with open(self.env["DUNESTOMP_WIN_DEPS_LIST"], "w") as f:
            f.write("# a comment line\n\n" + "".join(l + "\n" for l in lines))

    def line(self, name, path, digest=None, omit="test/*"):
        return "%s %s %s/%s %s" % (name, digest or self.digest, self.server.url, path, omit)

    def test_good_tarball_is_checked_kept_and_not_fetched_again(self):
        self.write_list(self.line("alpha-1.0", "alpha.tar.gz"))
        r = run(["bash", FETCH], self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), os.path.realpath(self.cache))
        self.assertIn("no shared sources in", r.stderr)
        self.assertIn("cache: " + os.path.realpath(self.cache), r.stderr)
        # What the dependency build reads: the tarball named and rooted as
        # it expects, listed in SHA256SUMS, the same tree without the omitted data.
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.cache, capture_output=True,
                               text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.strip(), "alpha-1.0.tar.xz: OK")
        with tarfile.open(os.path.join(self.cache, "alpha-1.0.tar.xz")) as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual(tar.extractfile("alpha-1.0/src/a.c").read(), b"int a;\n")
            self.assertTrue(members["alpha-1.0/configure"].mode & 0o100)
            self.assertEqual(members["alpha-1.0/include/alias.h"].linkname, "../src/a.c")
            self.assertNotIn("alpha-1.0/test/big.dat", members)
        self.assertEqual(digest(os.path.join(self.cache, "alpha-1.0.tar.xz")).stdout.strip(), self.digest)

        again = run(["bash", FETCH], self.env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("alpha-1.0: in the cache", again.stderr)
        self.assertEqual(self.server.requests, ["/alpha.tar.gz"])

    def test_wrong_and_missing_tarballs_are_named_and_the_good_one_kept(self):
        self.write_list(self.line("beta-1.0", "beta.tar.gz"), self.line("gamma-1.0", "gamma.tar.gz"),
                        self.line("alpha-1.0", "alpha.tar.gz"))
        r = run(["bash", FETCH], self.env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertIn("beta-1.0: %s/beta.tar.gz does not match its pinned digest" % self.server.url, r.stderr)
        self.assertIn("gamma-1.0: could not fetch %s/gamma.tar.gz" % self.server.url, r.stderr)
        self.assertIn("not had: beta-1.0 (wrong digest) gamma-1.0 (not fetched)", r.stderr)
        self.assertEqual(sorted(f for f in os.listdir(self.cache) if not f.startswith(".")),
                         ["SHA256SUMS", "alpha-1.0.tar.xz"])
        with open(os.path.join(self.cache, "SHA256SUMS")) as f:
            self.assertEqual([l.split()[1] for l in f], ["alpha-1.0.tar.xz"])

    def test_untrusted_server_is_refused(self):
        self.write_list(self.line("alpha-1.0", "alpha.tar.gz"))
        env = dict(self.env, CURL_CA_BUNDLE="/etc/ssl/certs/ca-certificates.crt")
        r = run(["bash", FETCH], env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("alpha-1.0: could not fetch", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.cache, "alpha-1.0.tar.xz")))

    def test_shared_sources_are_taken_as_they_are(self):
        shared = os.path.join(self.tmp, "shared")
        os.makedirs(shared)
        open(os.path.join(shared, "SHA256SUMS"), "w").close()
        self.write_list(self.line("alpha-1.0", "alpha.tar.gz"))
        r = run(["bash", FETCH], dict(self.env, DUNESTOMP_WIN_DEPS_SOURCES=shared))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), shared)
        self.assertEqual(self.server.requests, [])


class Tarball(unittest.TestCase):
    def test_unsafe_archives_are_refused(self):
        tmp = tempfile.mkdtemp(prefix="ds_tarball_")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        cases = {
            "a path that climbs out": ("x", {"../evil": (b"", False)}),
            "an absolute link": ("x", {"link": ("->", "/etc/passwd")}),
            "a link that climbs out": ("x", {"a/link": ("->", "../../outside")}),
        }
        for what, (top, tree) in cases.items():
            with self.subTest(what):
                path = os.path.join(tmp, "case.tar.gz")
                make_tar(path, top, tree)
                r = digest(path)
                self.assertEqual(r.returncode, 4, r.stdout + r.stderr)
                self.assertIn("refused", r.stderr)
        with self.subTest("two top folders"):
            path = os.path.join(tmp, "two.tar")
            with tarfile.open(path, "w") as tar:
                for name in ("one/a", "two/b"):
                    tar.addfile(tarfile.TarInfo(name), io.BytesIO(b""))
            self.assertEqual(digest(path).returncode, 4)


ORDER = ["zlib-1.3.1", "libogg-1.3.6", "libvorbis-1.3.7", "SDL2-2.30.12", "SDL2_mixer-2.8.2", "openal-soft-1.24.3",
         "openssl-3.5.3", "curl-8.21.0", "libzip-1.11.4", "json-3.11.3", "utf8proc-2.11.3", "wxWidgets-3.2.6"]


@unittest.skipUnless(shutil.which("x86_64-w64-mingw32-gcc-posix") and os.path.isdir("/usr/src/googletest"),
                     "the Windows cross toolchain is not installed (tools/install-deps.sh --windows)")
class Prebuilt(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ds_prebuilt_")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # Sources that are only names: a build from them fails at once.
        self.sources = os.path.join(self.tmp, "sources")
        os.makedirs(self.sources)
        for name in ORDER:
            make_tar(os.path.join(self.sources, name + ".tar.xz"), name, {"x": (b"not a library", False)}, "w:xz")
        with open(os.path.join(self.sources, "SHA256SUMS"), "w") as f:
            subprocess.run(["sha256sum"] + [n + ".tar.xz" for n in ORDER], cwd=self.sources, stdout=f, check=True)
        self.env = dict(os.environ, DUNESTOMP_WIN_DEPS_CACHE=os.path.join(self.tmp, "cache"),
                        DUNESTOMP_WIN_DEPS_PREBUILT=os.path.join(self.tmp, "prebuilt"), DUNESTOMP_JOBS="1")
        r = run(["bash", BUILD, "--key", self.sources], self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.key = r.stdout.strip()
        self.prefix = os.path.join(self.tmp, "cache", self.key)
        os.makedirs(self.env["DUNESTOMP_WIN_DEPS_PREBUILT"])

    def publish(self, tree, sha=None):
        archive = os.path.join(self.env["DUNESTOMP_WIN_DEPS_PREBUILT"], self.key + ".tar.xz")
        with tarfile.open(archive, "w:xz") as tar:
            for name, content in tree.items():
                info = tarfile.TarInfo(name)
                info.size = len(content)
                tar.addfile(info, io.BytesIO(content))
        with open(archive, "rb") as f:
            real = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(self.env["DUNESTOMP_WIN_DEPS_PREBUILT"], "SHA256SUMS"), "w") as f:
            f.write("%s  %s.tar.xz\n" % (sha or real, self.key))

    def prefix_tree(self, old):
        return {self.key + "/.complete": b"",
                self.key + "/lib/pkgconfig/sdl2.pc": ("prefix=%s\nlibdir=${prefix}/lib\n" % old).encode(),
                self.key + "/lib/cmake/CURL/CURLConfig.cmake": ('set(_dir "%s/lib")\n' % old).encode(),
                self.key + "/bin/SDL2.dll": b"MZ\0\0binary " + old.encode()}

    def test_matching_prefix_is_taken_and_moved_here(self):
        old = "/var/cache/dunestomp-win-deps/" + self.key
        self.publish(self.prefix_tree(old))
        r = run(["bash", BUILD, self.sources], self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), self.prefix)
        self.assertTrue(os.path.exists(os.path.join(self.prefix, ".complete")))
        with open(os.path.join(self.prefix, "lib/pkgconfig/sdl2.pc")) as f:
            self.assertEqual(f.readline(), "prefix=%s\n" % self.prefix)
        with open(os.path.join(self.prefix, "lib/cmake/CURL/CURLConfig.cmake")) as f:
            self.assertIn(self.prefix + "/lib", f.read())
        with open(os.path.join(self.prefix, "bin/SDL2.dll"), "rb") as f:
            self.assertEqual(f.read(), b"MZ\0\0binary " + old.encode())  # binaries left as built
        self.assertEqual([d for d in os.listdir(os.path.dirname(self.prefix)) if d.startswith("prebuilt-")], [])
        self.assertIn("cached: ", run(["bash", BUILD, self.sources], self.env).stderr)

    def test_unusable_prefix_falls_back_to_the_sources(self):
        cases = {
            "wrong SHA-256": (self.prefix_tree("/old/" + self.key), "0" * 64, "does not match its SHA-256"),
            "a member outside its folder": ({self.key + "/a": b"", "other/b": b""}, None, "more than one prefix folder"),
        }
        for what, (tree, sha, said) in cases.items():
            with self.subTest(what):
                self.publish(tree, sha)
                r = run(["bash", BUILD, self.sources], self.env)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(said, r.stderr)
                self.assertIn("building into " + self.prefix, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.prefix, ".complete")))


if __name__ == "__main__":
    unittest.main()
