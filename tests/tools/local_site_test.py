#!/usr/bin/env python3
"""tools/start-local-site.sh with the real site program: the update check's
answer, one port per state folder, and a site that ends with its caller."""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "start-local-site.sh")
SITE = os.environ.get("DUNESTOMP_SITE", "")


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@unittest.skipUnless(os.access(SITE, os.X_OK), "the site program is not built")
class LocalSite(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ds_local_site_")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # A build tree's layout: the program folder beside CMakeCache.txt.
        self.program = os.path.join(self.tmp, "build", "game")
        os.makedirs(self.program)
        with open(os.path.join(self.tmp, "build", "CMakeCache.txt"), "w") as f:
            f.write("CMAKE_PROJECT_NAME:STATIC=Dunestomp\nCMAKE_PROJECT_VERSION:STATIC=4.5.6\n")
        self.state = os.path.join(self.tmp, "build", "site-state")
        self.pids = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def start(self, env=None):
        r = subprocess.run(["bash", SCRIPT, self.program, self.state], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        pid = int(r.stdout.split()[-1])
        self.pids.append(pid)
        return pid, r.stderr

    def deployment(self):
        with open(os.path.join(self.program, "deployment.json")) as f:
            return json.load(f)

    def port(self):
        with open(os.path.join(self.state, "port")) as f:
            return int(f.read())

    def get(self, path):
        d = self.deployment()
        context = ssl.create_default_context(cafile=d["site_ca_file"])
        with urllib.request.urlopen(d["site_url"] + path, context=context, timeout=10) as r:
            return r.read().decode()

    def stop(self, pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 5
        while alive(pid) and time.time() < deadline:
            time.sleep(0.02)

    def test_update_check_hears_the_built_version_unless_an_update_is_published(self):
        pid, _ = self.start()
        self.assertEqual(self.get("/update/version.txt"), "4.5.6\n")
        self.stop(pid)
        # A publisher's update stays what the site offers.
        with open(os.path.join(self.state, "update", "version.txt"), "w") as f:
            f.write("9.9.9\n")
        open(os.path.join(self.state, "update", "update_package.zip"), "w").close()
        self.start(dict(DUNESTOMP_GAME_VERSION="4.5.7"))
        self.assertEqual(self.get("/update/version.txt"), "9.9.9\n")

    def test_port_is_kept_reused_while_running_and_changed_only_when_taken(self):
        first, _ = self.start()
        port = self.port()
        self.assertIn(":%d/" % port, self.deployment()["site_url"])
        again, said = self.start()
        self.assertEqual(again, first, "a second site was started for the same state folder")
        self.assertIn("already runs (PID %d" % first, said)
        self.stop(first)
        # Its PID file names a process that has gone (not even a zombie).
        gone = subprocess.Popen(["true"])
        gone.wait()
        with open(os.path.join(self.state, "site.pid"), "w") as f:
            f.write("%d\n" % gone.pid)
        restarted, said = self.start()
        self.assertNotEqual(restarted, first)
        self.assertNotIn("/proc/", said, "a start after the site had ended spoke of its process")
        self.assertEqual(self.port(), port)
        self.assertEqual(self.get("/update/version.txt"), "4.5.6\n")
        self.stop(restarted)

        other = socket.socket()
        other.bind(("127.0.0.1", port))
        other.listen()
        self.addCleanup(other.close)
        _, said = self.start()
        self.assertIn("port %d of the local site is taken" % port, said)
        self.assertNotEqual(self.port(), port)
        self.assertIn(":%d/" % self.port(), self.deployment()["site_url"])
        self.assertEqual(self.get("/update/version.txt"), "4.5.6\n")

    def test_attached_site_ends_when_its_caller_is_killed(self):
        # As run.sh starts it: a process substitution of the caller's own.
        pid_file = os.path.join(self.tmp, "pid")
        caller = subprocess.Popen(["bash", "-c", 'exec 3< <(exec bash "$1" --attached "$2" "$3"); read -r p <&3; '
                                   'echo "$p" > "$4"; sleep 60; :', "_", SCRIPT, self.program, self.state, pid_file],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(caller.stderr.close)
        self.addCleanup(caller.wait)
        self.addCleanup(lambda: caller.poll() is None and caller.kill())
        deadline = time.time() + 30
        while not read_text(pid_file) and time.time() < deadline:
            self.assertIsNone(caller.poll(), caller.stderr.read() if caller.poll() is not None else "")
            time.sleep(0.05)
        site = int(read_text(pid_file))
        self.pids.append(site)
        self.assertEqual(self.get("/update/version.txt"), "4.5.6\n")
        caller.kill()
        deadline = time.time() + 5
        while alive(site) and time.time() < deadline:
            time.sleep(0.02)
        self.assertFalse(alive(site), "the site outlived the caller killed with SIGKILL")


if __name__ == "__main__":
    unittest.main()
