"""Runs the installed program as a player does: a fresh copy of the program
folder, its own Xvfb display, real key events through xdotool, speech read
from what reaches the screen-reader library, OpenAL's output written to a
wave file by OpenAL Soft itself. Nothing in the program is changed for it."""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import sys
import time

# The language-file rules live with the data tools; read them from there.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import language_file  # noqa: E402
import wine_certs  # noqa: E402

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|ERROR)\] (.*)$")
# Left behind by an earlier run of the build folder (or by run.sh pointing it
# at a local site); a shipped folder has none.
NOT_SHIPPED = ("config.dat", "deployment.json", "ranking_cache.json", "ranking_local.json",
               os.path.join("_internal", "ranking_cache.json"), os.path.join("_internal", "ranking_local.json"))
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Nothing outlives a harness that is itself killed (a CTest time-out).
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_xvfb(folder):
    """A display of its own: Xvfb picks a free number and reports it. Without
    -noreset it resets as a client leaves, and SDL then picks its offscreen
    driver now and then. Returns the display name and the process."""
    r, w = os.pipe()
    log = open(os.path.join(folder, "xvfb.log"), "wb")
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", "-noreset"],
                         pass_fds=(w,), stdout=log, stderr=log, start_new_session=True,
                         preexec_fn=_die_with_parent)
    os.close(w)
    text = b""
    deadline = time.time() + 10
    while not text.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], max(0, deadline - time.time()))
        chunk = os.read(r, 64) if ready else b""
        if not chunk:
            os.close(r)
            p.kill()
            raise Failure("Xvfb did not report a display")
        text += chunk
    os.close(r)
    return ":" + text.decode().strip(), p


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Translation:
    """Expected wording: reads a language file by the translator's rules
    (first "=" splits, keys trimmed and lower-cased, later keys win, the
    markers "x" "y" "z" matched shortest first over the whole text)."""

    MARKER = re.compile(r'"([xyz])"')

    def __init__(self, path):
        self.exact = {}
        self.patterns = []
        if not os.path.exists(path):
            return
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for key, value in language_file.entries(text):
            if self.MARKER.search(key):
                parts = self.MARKER.split(key)
                rx = "".join(re.escape(p) if i % 2 == 0 else "(?P<%s>.+?)" % p
                             for i, p in enumerate(parts))
                self.patterns.append((key, re.compile(rx + r"\Z", re.S), value))
            else:
                self.exact[key] = value

    def __call__(self, source):
        key = source.strip().lower()
        if self.exact.get(key):
            return self.exact[key]
        for _, rx, template in self.patterns:
            m = rx.match(key)
            if m:
                return self.MARKER.sub(lambda mm: m.group(mm.group(1)), template)
        return source

    def regex(self, source_pattern):
        """A regex for the wording of a pattern text such as
        '"x" minutes remaining'; its markers become named groups."""
        key = source_pattern.strip().lower()
        template = source_pattern
        for pkey, _, value in self.patterns:
            if pkey == key:
                template = value
                break
        parts = self.MARKER.split(template)
        seen = set()
        rx = ""
        for i, p in enumerate(parts):
            if i % 2 == 0:
                rx += re.escape(p)
            elif p in seen:
                rx += "(?P=%s)" % p
            else:
                seen.add(p)
                rx += "(?P<%s>.+?)" % p
        return re.compile(r"\A" + rx + r"\Z", re.S)


def ogg_seconds(path):
    """Length of an Ogg Vorbis file: the last page's granule over the rate."""
    with open(path, "rb") as f:
        data = f.read()
    rate = struct.unpack_from("<I", data, data.index(b"\x01vorbis") + 12)[0]
    last = data.rindex(b"OggS")
    granule = struct.unpack_from("<q", data, last + 6)[0]
    return granule / rate


class Spoken:
    __slots__ = ("ms", "text")

    def __init__(self, ms, text):
        self.ms, self.text = ms, text

    def __repr__(self):
        return "%d %r" % (self.ms, self.text)


class UpdateSite:
    """The reference game site on loopback, started by tools/start-local-site.sh,
    with an update in its update folder made by the publisher's tool from
    `new_program`; the deployment beside the program trusts it (site, CA file,
    public key)."""

    def __init__(self, session, new_program, version):
        if not session.opts.site:
            raise Skip("the site program is not built")
        self.dir = os.path.join(session.tmp, "site")
        os.makedirs(self.dir)
        pub, sec = os.path.join(self.dir, "minisign.pub"), os.path.join(self.dir, "minisign.key")
        self._run("minisign", "-G", "-W", "-p", pub, "-s", sec)
        with open(pub) as f:
            key_line = f.read().splitlines()[1]
        deployment = os.path.join(session.app, "deployment.json")
        with open(deployment) as f:
            data = json.load(f)
        data["update_public_key"] = key_line
        with open(deployment, "w") as f:
            json.dump(data, f)
        tools = os.path.join(session.opts.source_dir, "tools")
        state = os.path.join(self.dir, "state")
        if session.wine:
            # Made here, the script keeps them: a chain Wine's crypt32 can verify.
            try:
                wine_certs.make_site_certs(session.opts.site, os.path.join(state, "certs"))
            except (OSError, subprocess.SubprocessError, RuntimeError, ValueError, IndexError) as e:
                raise Failure("the site's certificates for Wine: %s" % e)
        # The script keeps the other members and sets site_url and site_ca_file.
        out = self._run(os.path.join(tools, "start-local-site.sh"), session.app, state,
                        env=dict(os.environ, DUNESTOMP_SITE=session.opts.site))
        self.pid = int(out.split()[-1])
        if session.wine:
            with open(deployment) as f:
                data = json.load(f)
            data["site_ca_file"] = session.host(data["site_ca_file"])
            with open(deployment, "w") as f:
                json.dump(data, f)
        # The new program as its build lays it out: the version it is built as,
        # under the installed game's settings key.
        with open(os.path.join(session.app, "_internal", "release.txt")) as f:
            key_line = [l for l in f.read().splitlines() if l.startswith("settings_key_sha256=")]
        os.makedirs(os.path.join(new_program, "_internal"), exist_ok=True)
        with open(os.path.join(new_program, "_internal", "release.txt"), "w") as f:
            f.write("version=%s\n%s\n" % (version, "\n".join(key_line)))
        self._run(os.path.join(tools, "make-update-package.sh"), new_program, version,
                  os.path.join(state, "update"), sec)

    @staticmethod
    def _run(*argv, env=None):
        r = subprocess.run(argv, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                           env=env)
        if r.returncode != 0:
            raise Failure("%s failed: %s" % (argv[0], r.stderr.strip()))
        return r.stdout

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


class TrickleSite:
    """A game site on loopback that answers the leaderboard one byte every
    `interval` seconds and every other page with 404, over TLS with a
    certificate of its own that the deployment beside the program trusts."""

    def __init__(self, session, interval=2.0):
        self.dir = os.path.join(session.tmp, "trickle-site")
        os.makedirs(self.dir)
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        UpdateSite._run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1")
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.interval = interval
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        port = self.listener.getsockname()[1]
        with open(os.path.join(session.app, "deployment.json"), "w") as f:
            json.dump({"site_url": "https://127.0.0.1:%d/dunestomp" % port, "site_ca_file": session.host(cert)}, f)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(10)
            tls = self.context.wrap_socket(conn, server_side=True)
            request = b""
            while b"\r\n\r\n" not in request and len(request) < 65536:
                piece = tls.recv(4096)
                if not piece:
                    return
                request += piece
            if b"/leaderboard.php" not in request.split(b"\r\n", 1)[0]:
                tls.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            body = b'{"success": true, "leaderboard": []}'.rjust(400)
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                        % len(body))
            for i in range(len(body)):
                if self.stopping.wait(self.interval):
                    return
                tls.sendall(body[i:i + 1])
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def close(self):
        self.stopping.set()
        self.listener.close()


class Session:
    """One run of the program in its own folder, display and speech log.
    With opts.wine, the Windows program runs under Wine through that wrapper;
    the files it is given are named as it sees them (drive Z:)."""

    def __init__(self, opts, name, settings=None, raw_config=None, voice_answers=None, screen_reader=True,
                 user=None, trace=False):
        """`voice_answers`: the stand-in voice service stops answering after
        that many answers (None: it always answers); `screen_reader`: a
        screen-reader process runs from the start, else the program runs in
        a process namespace of its own, where no other run's screen-reader
        process can be seen; `user`: run the program as that user (we are
        root), everything it needs made reachable; `trace`: the program runs
        under strace, which notes its opens and renames (Linux)."""
        self.opts = opts
        self.wine = getattr(opts, "wine", None)
        self.name = name
        self.isolated = not screen_reader
        self.voice_answers = voice_answers
        self.with_screen_reader = screen_reader
        self.user = user
        # The build's project version, which the program must show and log.
        self.caption = "Dunestomp! v" + opts.version
        self.start_line = ("INFO", "Starting Dunestomp v" + opts.version)
        self.tmp = tempfile.mkdtemp(prefix="ds_e2e_%s_" % name)
        self.app = os.path.join(self.tmp, "game")
        self.speech_path = os.path.join(self.tmp, "speech.log")
        self.voice_path = os.path.join(self.tmp, "voice.log")
        # Under Wine the voice is SAPI's: no voice service to stand in for.
        self.voice_socket = os.path.join(self.tmp, "speechd.sock") if getattr(opts, "speechd", None) else None
        self.wave_path = os.path.join(self.tmp, "openal.wav")
        self.trace_path = os.path.join(self.tmp, "trace.txt") if trace else None
        self.spoken = []
        self.cursor = 0
        self._read_pos = 0
        self._partial = b""
        self.procs = {}
        self.proc = None
        self._program_pid = None
        self.window = None
        self.vm_hwm_kb = 0
        self.start_time = None
        self.extra_env = {}
        self._layout(settings, raw_config)

    # --- setting up -------------------------------------------------------

    def host(self, path):
        """A path of this machine as the program names it."""
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def _windows_argv(self, argv):
        return [self.wine] + [self.host(a) if a.startswith("/") else a for a in argv] if self.wine else argv

    def _layout(self, settings, raw_config):
        shutil.copytree(self.opts.program_dir, self.app, symlinks=True)
        for name in NOT_SHIPPED:
            path = os.path.join(self.app, name)
            if os.path.exists(path):
                os.remove(path)
        # The program's library search looks in its own folder first.
        shutil.copy(self.opts.screen_reader, self.app)
        # The update check at every start asks the site; here the site is a
        # port of our own that refuses, so the check fails at once.
        self._no_site = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._no_site.bind(("127.0.0.1", 0))
        port = self._no_site.getsockname()[1]
        with open(os.path.join(self.app, "deployment.json"), "w") as f:
            json.dump({"site_url": "https://127.0.0.1:%d/dunestomp" % port}, f)
        config = os.path.join(self.app, "config.dat")
        self.prepared = None
        if settings is not None:
            self._tool("write", config, json.dumps(settings))
            self.prepared = self.settings()
        if raw_config is not None:
            with open(config, "wb") as f:
                f.write(raw_config)
        for d in ("xdg", "home", "cache", "runtime"):
            os.makedirs(os.path.join(self.tmp, d))
        with open(os.path.join(self.tmp, "alsoft.conf"), "w") as f:
            f.write("[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
                    "frequency = 44100\n\n[wave]\nfile = %s\n" % self.host(self.wave_path))

    def _tool(self, *args):
        r = subprocess.run(self._windows_argv([self.opts.config_tool, *args]), capture_output=True, text=True,
                           timeout=60, env=dict(os.environ, DS_WINE_NO_DISPLAY="1", TMPDIR=self.tmp))
        if r.returncode not in (0, 3):
            raise Failure("config_tool %s failed: %s" % (args[0], r.stderr.strip()))
        return r

    def _spawn(self, key, argv, **kw):
        p = subprocess.Popen(argv, preexec_fn=_die_with_parent, **kw)
        self.procs[key] = p
        return p

    def _start_display(self):
        self.display, self.procs["xvfb"] = start_xvfb(self.tmp)

    def start_screen_reader(self):
        # The program looks for a running process of this name.
        exe = os.path.join(self.tmp, "nvda.exe")
        if self.wine:
            shutil.copy(self.opts.test_child, exe)
            self._spawn("nvda", self._windows_argv([exe, "sleep", "600"]), start_new_session=True,
                        env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            return
        if not os.path.exists(exe):
            shutil.copy("/bin/sleep", exe)
        argv = [exe, "600"]
        if self.isolated and self.proc is not None:
            argv = ["nsenter", "--target", str(self.program_pid()), "--pid", "--"] + argv
        self._spawn("nvda", argv, start_new_session=True)

    def stop_screen_reader(self):
        p = self.procs.pop("nvda")
        if self.isolated:
            os.kill(self._child_of(p.pid), signal.SIGKILL)  # nsenter waits for it
        p.kill()
        p.wait()

    @staticmethod
    def _child_of(pid, timeout=5):
        path = "/proc/%d/task/%d/children" % (pid, pid)
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(path) as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
            time.sleep(0.01)
        raise Failure("process %d started no child" % pid)

    def program_pid(self):
        """The program's own process (inside its namespace, unshare's child)."""
        if self._program_pid is None:
            wrapped = self.isolated or self.trace_path
            self._program_pid = self._child_of(self.proc.pid) if wrapped else self.proc.pid
        return self._program_pid

    @staticmethod
    def _can_isolate():
        r = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True)
        return r.returncode == 0

    def _start_voice_service(self):
        # Never the real speech-dispatcher: libspeechd finds the stand-in
        # through SPEECHD_ADDRESS and, finding it, starts nothing itself.
        argv = [self.opts.speechd, "--socket", self.voice_socket, "--log", self.voice_path]
        if self.voice_answers is not None:
            argv += ["--answer", str(self.voice_answers)]
        p = self._spawn("speechd", argv, stdout=subprocess.PIPE, start_new_session=True)
        check(p.stdout.readline().strip() == b"ready", "the stand-in voice service did not start")

    def voice_texts(self):
        """Texts the stand-in voice service was given."""
        try:
            with open(self.voice_path, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n").partition(" ")[2] for line in f]
        except FileNotFoundError:
            return []

    def _open_to(self, user):
        """Lets `user` into every folder of the session (the program writes
        in its own and ours); the files it reads are readable by all."""
        uid = int(subprocess.run(["id", "-u", user], capture_output=True, text=True, check=True).stdout)
        for root, dirs, _ in os.walk(self.tmp):
            for name in dirs:
                path = os.path.join(root, name)
                if name != "config.dat":  # the scenario decides who may touch it
                    os.chmod(path, 0o777)
        os.chmod(self.tmp, 0o777)
        # The stand-in screen-reader library appends here from the program.
        open(self.speech_path, "ab").close()
        os.chmod(self.speech_path, 0o666)
        return uid

    def _suppressions_readable(self, env):
        """The sanitizer runtime of a program run as another user reads the
        leak suppressions as that user, and the source tree may be closed to
        it (a home folder of mode 700): it gets a copy in the session."""
        options = env.get("LSAN_OPTIONS")
        if not options:
            return env
        parts = options.split(":")
        for i, part in enumerate(parts):
            if part.startswith("suppressions="):
                copy = os.path.join(self.tmp, "lsan.supp")
                shutil.copyfile(part[len("suppressions="):], copy)
                os.chmod(copy, 0o644)
                parts[i] = "suppressions=" + copy
        return dict(env, LSAN_OPTIONS=":".join(parts))

    def program_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ALSOFT_", "SDL_", "WAYLAND_", "XAUTHORITY", "CURL_"))}
        # The dialogs' accessibility bus is read by tests/dialogs; here it
        # would only start a session bus per run.
        env.update(NO_AT_BRIDGE="1")
        if self.wine:
            env.update(DS_WINE_SHIPPED="1")
        env.update(DISPLAY=self.display, SDL_AUDIODRIVER="dummy", DS_SPEECH_LOG=self.host(self.speech_path),
                   ALSOFT_CONF=self.host(os.path.join(self.tmp, "alsoft.conf")),
                   # Without a session bus, libdbus (through SDL) would start
                   # one for the display, which leaves its socket in /tmp.
                   DBUS_SESSION_BUS_ADDRESS="disabled:",
                   XDG_CONFIG_HOME=os.path.join(self.tmp, "xdg"), XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.tmp, "runtime"), HOME=os.path.join(self.tmp, "home"))
        if self.voice_socket is not None:
            env.update(SPEECHD_ADDRESS="unix_socket:" + self.voice_socket)
        env.update(self.extra_env)
        return env

    def start_services(self):
        """What the program finds around it: its display, the voice service
        and the screen-reader process; start() makes them when not yet made."""
        self._start_display()
        if self.voice_socket is not None:
            self._start_voice_service()
        if self.with_screen_reader:
            self.start_screen_reader()

    def start(self):
        if "xvfb" not in self.procs:
            self.start_services()
        self.stdout_path = os.path.join(self.tmp, "stdout.txt")
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        out, err = open(self.stdout_path, "wb"), open(self.stderr_path, "wb")
        argv = self._windows_argv([os.path.join(self.app, "Dunestomp.exe" if self.wine else "Dunestomp")])
        if self.wine:
            self.isolated = False  # Wine's processes are its own; nothing to hide from
        if self.isolated and not self._can_isolate():
            # Without namespaces the program sees every process: it is only
            # alone with its voice when no other run's screen reader is up.
            self.isolated = False
            if subprocess.run(["pgrep", "-x", "nvda.exe"], capture_output=True).returncode == 0:
                raise Skip("another run's screen-reader process is up, and no process namespace can be made")
        if self.isolated:
            argv = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--"] + argv
        if self.trace_path:
            if self.isolated or self.wine:
                raise Failure("a traced run is neither isolated nor under Wine")
            argv = ["strace", "-f", "-qq", "-ttt", "-o", self.trace_path,
                    "-e", "trace=openat,rename,renameat,renameat2", "--"] + argv
        if self.user is not None:
            uid = self._open_to(self.user)
            argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--"] + argv
        # Started from another folder: the program makes its own folder the
        # working directory. (With a display given, the Wine wrapper becomes
        # the Wine process itself: its pid is the program's.)
        env = self.program_env()
        if self.user is not None:
            env = self._suppressions_readable(env)
        if self.trace_path and "ASAN_OPTIONS" in env:
            # LeakSanitizer cannot run under ptrace and would end the program
            # with a fatal error; the untraced scenarios look for leaks.
            env = dict(env, ASAN_OPTIONS=env["ASAN_OPTIONS"] + ":detect_leaks=0")
        self.start_time = time.time()
        self.proc = self._spawn("program", argv, cwd=self.tmp, env=env,
                                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        threading.Thread(target=self._sample_memory, daemon=True).start()
        return self

    def _sample_memory(self):
        path = "/proc/%d/status" % self.program_pid()
        while self.proc.poll() is None:
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.vm_hwm_kb = max(self.vm_hwm_kb, int(line.split()[1]))
            except OSError:
                return
            time.sleep(0.05)

    def close(self, keep):
        self._no_site.close()
        for key in ("program", "site", "nvda", "speechd", "xvfb"):
            p = self.procs.get(key)
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGKILL if key == "program" else signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if keep:
            print("kept for inspection: %s" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the window and the keyboard -------------------------------------

    def xdotool(self, *args, timeout=10):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                              env=dict(os.environ, DISPLAY=self.display), timeout=timeout)

    def wait_window(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.check_running()
            r = self.xdotool("search", "--name", "^%s$" % re.escape(self.caption))
            ids = r.stdout.split()
            if ids:
                self.window = ids[0]
                return self.window
            time.sleep(0.05)
        raise Failure("no window with the caption %r" % self.caption)

    def _keys(self, action, *keys):
        if self.window is None:
            self.wait_window()
        # Focused first: xdotool then sends through XTEST, as a keyboard does.
        r = self.xdotool("windowfocus", "--sync", self.window, action, "--window", self.window, *keys)
        check(r.returncode == 0, "xdotool %s %s failed: %s" % (action, keys, r.stderr.strip()))

    def key(self, name):
        """One press and release."""
        self._keys("keydown", name)
        time.sleep(0.03)
        self._keys("keyup", name)

    def keydown(self, name):
        self._keys("keydown", name)

    def keyup(self, name):
        self._keys("keyup", name)

    def hold(self, name, seconds):
        """Holds a key; returns the times (ms) it went down and up."""
        down = time.time()
        self.keydown(name)
        time.sleep(seconds)
        self.keyup(name)
        return down * 1000, time.time() * 1000

    def wait_dialog(self, title, timeout=15):
        """The X id of the dialog with this title, once it shows."""
        deadline = time.time() + timeout
        while True:
            self.check_running()
            ids = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)).stdout.split()
            if ids:
                return ids[0]
            if time.time() > deadline:
                raise Failure("no dialog %r within %.0f s" % (title, timeout))
            time.sleep(0.05)

    def dialog_key(self, title, name):
        """One key pressed in the dialog with this title."""
        xid = self.wait_dialog(title)
        # Through XTEST to the focused dialog: a key that closes it leaves no window to name.
        r = self.xdotool("windowfocus", "--sync", xid, "key", name)
        check(r.returncode == 0, "xdotool key %s in %r failed: %s" % (name, title, r.stderr.strip()))

    def close_window(self):
        r = subprocess.run([self.opts.close_window, self.window or self.caption], capture_output=True,
                           text=True, env=dict(os.environ, DISPLAY=self.display), timeout=10)
        check(r.returncode == 0, "close_window failed: %s" % r.stderr.strip())

    # --- what the program says --------------------------------------------

    def _refresh(self):
        try:
            with open(self.speech_path, "rb") as f:
                f.seek(self._read_pos)
                data = f.read()
        except FileNotFoundError:
            return
        self._read_pos += len(data)
        data = self._partial + data
        lines = data.split(b"\n")
        self._partial = lines.pop()
        for raw in lines:
            ms, _, text = raw.decode("utf-8", "replace").partition(" ")
            self.spoken.append(Spoken(int(ms), text))

    def heard_since(self, index):
        self._refresh()
        return self.spoken[index:]

    @staticmethod
    def _matches(want, text):
        return want.search(text) is not None if isinstance(want, re.Pattern) else want == text

    def expect(self, *wanted, timeout=5.0, ignore=()):
        """Waits until the next texts said are exactly `wanted` (texts or
        regexes), in order; texts in `ignore` (chance events) are passed over.
        Returns the matched entries."""
        deadline = time.time() + timeout
        while True:
            self._refresh()
            got, last = [], self.cursor
            for i in range(self.cursor, len(self.spoken)):
                if self.spoken[i].text in ignore:
                    continue
                got.append(self.spoken[i])
                last = i
                if len(got) == len(wanted):
                    break
            for want, entry in zip(wanted, got):
                if not self._matches(want, entry.text):
                    raise Failure("expected to hear %r, heard %r" % (list(wanted), got))
            if len(got) == len(wanted):
                self.cursor = last + 1
                return got
            if time.time() > deadline:
                self.check_running()
                raise Failure("waited %.1f s to hear %r, heard %r" % (timeout, list(wanted), got))
            time.sleep(0.02)

    def settle(self, quiet=0.5, timeout=5.0):
        """Waits until nothing new has been said for `quiet` seconds; returns
        what was said since the cursor and moves the cursor past it."""
        deadline = time.time() + timeout
        count, since = -1, time.time()
        while time.time() < deadline:
            n = len(self.heard_since(0))
            if n != count:
                count, since = n, time.time()
            elif time.time() - since >= quiet:
                break
            time.sleep(0.02)
        got = self.spoken[self.cursor:]
        self.cursor = len(self.spoken)
        return got

    # --- the process ------------------------------------------------------

    def check_running(self):
        if self.proc.poll() is not None:
            raise Failure("the program ended early with status %s" % self.proc.returncode)

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %.1f s" % timeout)

    def signal(self, sig):
        """Sends `sig` to the program; returns when it was sent."""
        os.kill(self.program_pid(), sig)
        return time.time()

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.program_pid()) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime (fields 14 and 15) count every thread of the process.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def cpu_share(self, seconds):
        """Processor time per second of wall time over the next `seconds`."""
        c0, t0 = self.cpu_seconds(), time.time()
        time.sleep(seconds)
        c1, t1 = self.cpu_seconds(), time.time()
        return (c1 - c0) / (t1 - t0)

    def stdout_lines(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def stderr_lines(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def log(self):
        """The log lines on standard error, as (level, message)."""
        return [m.groups() for m in map(LOG_LINE.match, self.stderr_lines()) if m]

    def config_calls(self, since=0.0, until=float("inf")):
        """(reads, writes) of config.dat between two wall-clock times, from
        the trace: opens for reading, and renames of the new file into place."""
        reads = writes = 0
        call = re.compile(r'^\d+\s+([\d.]+)\s+(\w+)\((.*)$')
        with open(self.trace_path) as f:
            for line in f:
                m = call.match(line)
                if not m or not since <= float(m.group(1)) < until:
                    continue
                name, args = m.group(2), m.group(3)
                if name == "openat" and re.search(r'config\.dat", O_RDONLY', args):
                    reads += 1
                elif name.startswith("rename") and re.search(r'config\.dat\.tmp", .*config\.dat"', args):
                    writes += 1
        return reads, writes

    def settings(self):
        """config.dat as the program left it, read through the store."""
        r = self._tool("read", os.path.join(self.app, "config.dat"))
        check(r.returncode == 0, "config.dat left by the program does not read: %s" % r.stderr.strip())
        return json.loads(r.stdout.splitlines()[-1])

    def sealed(self, plaintext):
        """`plaintext` (bytes), sealed as config.dat under this build's key."""
        path = os.path.join(self.tmp, "plaintext.bin")
        with open(path, "wb") as f:
            f.write(plaintext)
        token = os.path.join(self.tmp, "token.bin")
        self._tool("token", token, path)
        with open(token, "rb") as f:
            return f.read()

    def defaults(self):
        return json.loads(self._tool("defaults").stdout.splitlines()[-1])

    def translation(self, code):
        return Translation(os.path.join(self.app, "languages", code + ".txt"))

    def step_matches(self, threshold=0.8):
        """Times (s) in the wave capture where a step sound begins."""
        sounds = [os.path.join(self.app, "sounds", "move%d.ogg" % i) for i in range(1, 6)]
        r = subprocess.run([self.opts.wave_probe, "--threshold", str(threshold), self.wave_path, *sounds],
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "wave_probe failed: %s" % r.stderr.strip())
        return [float(line.split()[1]) for line in r.stdout.splitlines() if line.startswith("match ")]

    def report(self):
        """What the run left, for a failure message."""
        out = ["--- heard:"] + ["  %r" % e for e in self.heard_since(0)]
        for title, path in (("stdout", self.stdout_path), ("stderr", self.stderr_path)):
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    out += ["--- %s:" % title] + ["  " + l for l in f.read().splitlines()[-40:]]
        return "\n".join(out)


class LocalSite:
    """The reference game site on loopback for one session: first started as
    run.sh starts it (tools/start-local-site.sh, which also points the
    program folder's deployment.json at it), later served again on the same
    port, so that a running game finds it where it was."""

    def __init__(self, session):
        if not session.opts.site:
            raise Skip("the site program is not built")
        self.s = session
        self.program = session.opts.site
        self.start_script = os.path.join(session.opts.source_dir, "tools", "start-local-site.sh")
        self.state = os.path.join(session.tmp, "site-state")
        self.pid = None
        self.url = None
        self.ca = None

    def start_with_script(self, version=None):
        """`version`: the game version the site's update folder answers with,
        as the script finds it beside a build tree's program folder."""
        env = dict(os.environ, DUNESTOMP_SITE=self.program)
        if version is not None:
            env["DUNESTOMP_GAME_VERSION"] = version
        r = subprocess.run(["bash", self.start_script, self.s.app, self.state], capture_output=True, text=True,
                           timeout=60, env=env)
        check(r.returncode == 0, "start-local-site.sh failed: %s" % r.stderr.strip())
        self.pid = int(r.stdout.split()[-1])
        with open(os.path.join(self.s.app, "deployment.json"), encoding="utf-8") as f:
            deployment = json.load(f)
        self.url, self.ca = deployment["site_url"], deployment["site_ca_file"]
        return self

    def port(self):
        return int(re.match(r"https://[^:/]+:(\d+)/", self.url).group(1))

    def stop(self):
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            deadline = time.time() + 5
            while time.time() < deadline and os.path.exists("/proc/%d" % self.pid):
                with open("/proc/%d/stat" % self.pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
                time.sleep(0.02)
            self.pid = None
        p = self.s.procs.get("site")
        if p is not None and p.poll() is None:
            p.terminate()
            p.wait(timeout=5)

    def serve_again(self):
        certs = os.path.join(self.state, "certs")
        log = open(os.path.join(self.state, "site-again.log"), "wb")
        p = self.s._spawn("site", [self.program, "serve", "--db", os.path.join(self.state, "site.db"),
                                   "--cert", os.path.join(certs, "server.pem"),
                                   "--key", os.path.join(certs, "server-key.pem"),
                                   "--update-dir", os.path.join(self.state, "update"),
                                   "--host", "127.0.0.1", "--port", str(self.port())],
                          stdout=subprocess.PIPE, stderr=log)
        ready, _, _ = select.select([p.stdout], [], [], 10)
        line = p.stdout.readline().decode() if ready else ""
        check(line.startswith("listening on "), "the site did not listen again on its port: %r" % line)

    def leaderboard(self):
        import ssl
        import urllib.request
        context = ssl.create_default_context(cafile=self.ca)
        with urllib.request.urlopen(self.url + "/api/leaderboard.php", context=context, timeout=10) as r:
            return json.loads(r.read().decode("utf-8"))
