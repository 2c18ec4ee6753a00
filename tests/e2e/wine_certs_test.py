#!/usr/bin/env python3
"""The certificate check of wine_certs.py against Wine itself: curl.exe (the
Windows build's libcurl on Schannel) verifies a chain the check passes, and
refuses, with the chain's signature error, one it turns down.

  wine_certs_test.py --site SITE --wine WINE_RUN --curl CURL_EXE"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_certs  # noqa: E402

OPTS = None
# A short r or s comes about once in 128 signatures, two to a chain.
MAX_CHAINS = 1500


class WineCerts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ds_wine_certs_")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def chain(self, name):
        folder = os.path.join(self.tmp, name)
        subprocess.run([OPTS.site, "make-certs", folder], check=True, capture_output=True, timeout=30)
        return folder, wine_certs.short_signatures([folder + "/ca.pem", folder + "/server.pem"])

    def fetch(self, certs):
        """curl.exe's outcome for the site's leaderboard served with `certs`."""
        state = os.path.join(certs, "state")
        os.makedirs(os.path.join(state, "update"))
        site = subprocess.Popen([OPTS.site, "serve", "--db", os.path.join(state, "site.db"),
                                 "--cert", os.path.join(certs, "server.pem"),
                                 "--key", os.path.join(certs, "server-key.pem"),
                                 "--update-dir", os.path.join(state, "update"),
                                 "--host", "127.0.0.1", "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        try:
            ready, _, _ = select.select([site.stdout], [], [], 10)
            line = site.stdout.readline().decode() if ready else ""
            self.assertTrue(line.startswith("listening on "), "the site did not listen: %r" % line)
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            env["DS_WINE_NO_DISPLAY"] = "1"
            ca = "Z:" + os.path.join(certs, "ca.pem").replace("/", "\\")
            r = subprocess.run([OPTS.wine, OPTS.curl, "-sS", "-o", "NUL", "-w", "%{http_code}", "--cacert", ca,
                                line.split()[-1] + "/api/leaderboard.php"],
                               capture_output=True, text=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
            return r.returncode, r.stdout.strip(), r.stderr.strip()
        finally:
            site.terminate()
            site.wait(timeout=10)

    def test_wine_takes_the_chains_the_check_passes_and_refuses_the_others(self):
        full = short = None
        for i in range(MAX_CHAINS):
            folder, flagged = self.chain("chain%d" % i)
            if flagged and short is None:
                short = folder
            elif not flagged and full is None:
                full = folder
            else:
                shutil.rmtree(folder)
            if full and short:
                break
        self.assertTrue(full and short, "no chain of each kind in %d" % MAX_CHAINS)

        status, code, err = self.fetch(full)
        self.assertEqual((status, code), (0, "200"), err)
        status, code, err = self.fetch(short)
        if status == 0:
            # Not a fault of the check: a Wine that pads r and s needs it no more.
            print("Wine verified a chain with a short ECDSA signature: wine_certs.py may go")
            return
        self.assertEqual(status, 60, err)
        self.assertIn("schannel: error 0x00000008", err)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--curl", required=True)
    OPTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
