"""Kill -9 of the real game and of the real updater at moments of a real
update, served by the reference site on loopback; after each kill the game
is started from the folder as a player would, and must run whole.

A round is one kill (or one start of the game while the updater works) in
a folder of its own. The new version is the same
program with a marker appended (an ELF file ignores what follows its
sections), a release file of the new version and a few megabytes of new
sound files, so a folder is told old, new or broken (a mix, a leftover, a
start that does not reach the main menu) by its files alone."""

import hashlib
import json
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import threading
import time

from harness import Failure, Session, UpdateSite, check, start_xvfb

NEW_VERSION = "1.2.0"
NEW_MARK = b"\n# the new build of the update kill test\n"
NEW_FOLDER = os.path.join("sounds", "new")
NEW_FILES = 160
NEW_FILE_SIZE = 24 * 1024  # random bytes: some 4 MB that no zip compresses
PACKAGE = "update_package.zip"
JOURNAL = "update_journal.txt"
CHECKING = "Checking for updates"
AVAILABLE = "A new update is available. Press Enter to download now to your computer"
OFFER = "A new update is available! Press Enter to download now or Escape to cancel"
FINISHED = "Update finished! Press Enter to restart the game"
NO_SITE = "Could not check for updates. Please try again later"
# Which program is killed, and when (the last: none is, but the player
# starts the game while the updater works).
PHASES = ("game killed downloading", "game killed after the download", "game killed at the hand-over",
          "updater killed waiting", "updater killed unpacking", "updater killed renaming and removing",
          "game started while the updater works")
UPDATE_RUNNING = "An update is being installed. The game will start by itself when it is done"
WORKERS = 3


def _wait_for(condition, timeout, what):
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            raise Failure("waited %.0f s for %s" % (timeout, what))
        time.sleep(0.001)


def _processes_in(folder):
    """Processes working in `folder`: the game, the updater and the game it
    started all run there, and nothing else does."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % name)
        except OSError:
            continue  # gone, or a zombie
        if cwd == folder or cwd.startswith(folder + os.sep):
            found.append(int(name))
    return found


def end_all_in(folder, timeout=10):
    for pid in _processes_in(folder):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    _wait_for(lambda: not _processes_in(folder), timeout, "the processes in %s to end" % folder)


def _files_under(folder):
    for root, _, files in os.walk(folder):
        for name in files:
            yield os.path.relpath(os.path.join(root, name), folder)


def leftovers(folder):
    return sorted(f for f in _files_under(folder)
                  if f.endswith((".updating", ".updating-old")) or
                  f in (JOURNAL, PACKAGE, "Dunestomp1", "update.lock"))


def _digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


class Versions:
    """The files that tell the two versions apart, with their digests."""

    def __init__(self, old_folder, new_folder):
        names = ["Dunestomp", os.path.join("_internal", "release.txt")]
        names += [os.path.join(NEW_FOLDER, f) for f in sorted(os.listdir(os.path.join(new_folder, NEW_FOLDER)))]
        self.old = {n: _digest(os.path.join(old_folder, n)) for n in names}
        self.new = {n: _digest(os.path.join(new_folder, n)) for n in names}

    def of(self, folder):
        found = {n: _digest(os.path.join(folder, n)) for n in self.old}
        return "old" if found == self.old else "new" if found == self.new else "broken"


def make_new_program(s, seed):
    """The new version's folder, as its build would lay it out."""
    new = os.path.join(s.tmp, "new-program")
    shutil.copytree(s.app, new, symlinks=True)
    for name in ("config.dat", "deployment.json"):
        os.remove(os.path.join(new, name))
    with open(os.path.join(new, "Dunestomp"), "ab") as f:
        f.write(NEW_MARK)
    os.makedirs(os.path.join(new, NEW_FOLDER))
    rng = random.Random(seed)
    for i in range(NEW_FILES):
        with open(os.path.join(new, NEW_FOLDER, "n%03d.ogg" % i), "wb") as f:
            f.write(rng.randbytes(NEW_FILE_SIZE))
    return new


class Run(Session):
    """One program started in a round's folder on a worker's display, heard
    through a speech log of its own; the scenario's session owns the voice
    service and the screen-reader process."""

    def __init__(self, base, folder, speech_path, display):  # noqa: super() would lay out a folder
        self.opts, self.name, self.caption = base.opts, base.name, base.caption
        self.wine, self.isolated, self.trace_path = None, False, None
        self.app, self.tmp, self.display = folder, os.path.dirname(folder), display
        self.speech_path = speech_path
        self.spoken, self.cursor, self._read_pos, self._partial = [], 0, 0, b""
        self.procs, self.proc, self._program_pid, self.window = {}, None, None, None
        self.env = dict(base.program_env(), DISPLAY=display, DS_SPEECH_LOG=speech_path)

    def launch(self, program):
        out = open(os.path.join(self.tmp, program + ".out"), "ab")
        self.proc = subprocess.Popen([os.path.join(self.app, program)], cwd=self.app, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        out.close()
        return self

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


class Timing:
    """From a whole update by the real updater: seconds from its first
    temporary file to the journal and to the package's deletion."""

    def __init__(self, folder):
        self.journal = self.done = None
        self.folder = folder

    def measure(self, run):
        package, journal = os.path.join(run.app, PACKAGE), os.path.join(run.app, JOURNAL)
        _wait_for(lambda: self.first_temporary(run.app), 30, "the updater's first temporary file")
        began = time.time()
        deadline = began + 60
        while os.path.exists(package) and time.time() < deadline:
            if self.journal is None and os.path.exists(journal):
                self.journal = time.time() - began
            time.sleep(0.0002)
        self.done = time.time() - began
        if self.journal is None:
            self.journal = self.done

    @staticmethod
    def first_temporary(folder):
        return any(f.endswith(".updating") for f in _files_under(folder))


class Kills:
    def __init__(self, s, menu, kills, seed):
        self.s, self.menu, self.seed = s, menu, seed
        self.rounds = [(i, PHASES[i % len(PHASES)]) for i in range(kills)]
        self.results = {}
        self.lock = threading.Lock()

    def setup(self):
        s = self.s
        new = make_new_program(s, self.seed)
        no_site = os.path.join(s.tmp, "no-site.json")
        shutil.copy(os.path.join(s.app, "deployment.json"), no_site)  # a refused port
        self.site = UpdateSite(s, new, NEW_VERSION)
        self.no_site = no_site
        self.package = os.path.join(s.tmp, "site", "state", "update", PACKAGE)
        self.versions = Versions(s.app, new)
        self.displays = []
        for w in range(WORKERS):
            folder = os.path.join(s.tmp, "display%d" % w)
            os.makedirs(folder)
            display, proc = start_xvfb(folder)
            s.procs["xvfb%d" % w] = proc
            self.displays.append(display)
        s.display = self.displays[0]
        if s.voice_socket is not None:
            s._start_voice_service()
        s.start_screen_reader()
        # One whole update: it must install the new game, and it times the
        # updater's steps for the kills.
        folder = self.folder("timing")
        run = Run(s, os.path.join(folder, "game"), os.path.join(folder, "speech.log"), self.displays[0])
        shutil.copy(self.package, run.app)
        self.timing = Timing(folder)
        self.timing.measure(run.launch("update"))
        run.proc.wait(timeout=30)
        end_all_in(run.app)
        check(self.versions.of(run.app) == "new", "a whole update left a %s game" % self.versions.of(run.app))

    def folder(self, name):
        folder = os.path.join(self.s.tmp, "rounds", name)
        os.makedirs(folder)
        # By cp, not in this process: a program file open for writing here
        # while another thread forks would stay open in that child until it
        # execs, and a start of that file meanwhile fails (ETXTBSY).
        subprocess.run(["cp", "-a", self.s.app, os.path.join(folder, "game")], check=True)
        return folder

    # --- one kill ----------------------------------------------------------

    def kill_game(self, run, phase, rng):
        run.launch("Dunestomp")
        run.expect(CHECKING, AVAILABLE, OFFER, timeout=30)
        run.key("Return")
        if phase == "game killed downloading":
            _wait_for(lambda: os.path.exists(os.path.join(run.app, PACKAGE)), 30, "the download")
            time.sleep(rng.uniform(0, 0.3))
            run.kill()
            return
        while run.expect(re.compile(r"^\d+ percent downloaded$|^Download completed$"),
                         timeout=30)[0].text != "Download completed":
            pass
        if phase == "game killed after the download":
            time.sleep(rng.uniform(0, 2.5))  # the finished sound, the dialog
            run.kill()
            return
        run.expect(FINISHED, FINISHED, timeout=15)
        run.key("Return")
        # Before and after the game has started the updater and ended.
        time.sleep(rng.uniform(0, 0.3))
        run.kill()
        # The updater, if it was started, has the folder to itself until it ends.
        _wait_for(lambda: not any(_comm(p) == "update" for p in _processes_in(run.app)), 30,
                  "the updater to end")

    def kill_updater(self, run, phase, rng):
        shutil.copy(self.package, run.app)
        run.launch("update")
        t = self.timing
        if phase == "game started while the updater works":
            # No kill: the player starts the game while the updater works.
            time.sleep(rng.uniform(0, 2.0 + t.done / 2))
            meanwhile = Run(self.s, run.app, os.path.join(run.tmp, "speech-meanwhile.log"),
                            run.display).launch("Dunestomp")
            meanwhile.expect(CHECKING, timeout=20)
            (said,) = meanwhile.expect(re.compile("."), timeout=20)
            if said.text == UPDATE_RUNNING:
                rc = meanwhile.proc.wait(timeout=10)
                check(rc == 0, "the game started meanwhile ended with status %s" % rc)
            else:
                # Only when the updater was done before the game looked.
                check(run.proc.poll() is not None, "the game started meanwhile said %r" % said.text)
            run.proc.wait(timeout=30)
            return
        if phase == "updater killed waiting":
            time.sleep(rng.uniform(0, 1.9))
        elif phase == "updater killed unpacking":
            _wait_for(lambda: Timing.first_temporary(run.app), 30, "the updater's first temporary file")
            time.sleep(rng.uniform(0, t.journal))
        else:
            # The journal lives for milliseconds: looked for as often as can be.
            journal, package = os.path.join(run.app, JOURNAL), os.path.join(run.app, PACKAGE)
            deadline = time.time() + 30
            while not os.path.exists(journal) and os.path.exists(package) and time.time() < deadline:
                time.sleep(0.0001)
            time.sleep(rng.uniform(0, t.done - t.journal + 0.01))
        run.kill()

    def next_start(self, folder, display):
        """The game started from the folder after a kill: what it runs."""
        app = os.path.join(folder, "game")
        shutil.copy(self.no_site, os.path.join(app, "deployment.json"))
        run = Run(self.s, app, os.path.join(folder, "speech-after.log"), display).launch("Dunestomp")
        try:
            run.expect(CHECKING, timeout=20)
            # A start that completes an unfinished install starts the new game in its place.
            if run.expect(re.compile("^(%s|%s)$" % (CHECKING, re.escape(NO_SITE))), timeout=20)[0].text == CHECKING:
                run.expect(NO_SITE, timeout=20)
            run.expect(*self.menu, timeout=20)
        except Failure as e:
            return "broken", "the start after the kill: %s" % e
        finally:
            end_all_in(app)
        left = leftovers(app)
        if left:
            return "broken", "left in the folder: %s" % ", ".join(left)
        version = self.versions.of(app)
        return version, "" if version != "broken" else "a mix of the two versions"

    def one(self, index, phase, display):
        rng = random.Random(self.seed * 100003 + index)
        folder = self.folder("r%03d" % index)
        run = Run(self.s, os.path.join(folder, "game"), os.path.join(folder, "speech.log"), display)
        try:
            (self.kill_game if phase in PHASES[:3] else self.kill_updater)(run, phase, rng)
            end_all_in(run.app)
            outcome = self.next_start(folder, display)
        except (Failure, OSError) as e:
            outcome = ("not reached", str(e))  # the round failed before its kill
        finally:
            end_all_in(run.app)
        if outcome[0] in ("old", "new"):
            shutil.rmtree(folder, ignore_errors=True)
        with self.lock:
            self.results[index] = (phase,) + outcome

    def run(self):
        todo = queue.Queue()
        for r in self.rounds:
            todo.put(r)

        def worker(display):
            while True:
                try:
                    index, phase = todo.get_nowait()
                except queue.Empty:
                    return
                self.one(index, phase, display)

        threads = [threading.Thread(target=worker, args=(d,)) for d in self.displays]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return [self.results[i] for i, _ in self.rounds]

    def close(self):
        self.site.close()
        end_all_in(os.path.join(self.s.tmp, "rounds"))


def _comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def scenario(s, menu, figure):
    """Kills at every step of a real update; prints the tally per step and
    fails on any folder whose next start does not run a whole game. `menu`:
    what a start says after the update check, up to the main menu's first
    item."""
    kills = int(os.environ.get("DS_UPDATE_KILLS", "28"))
    seed = int(os.environ.get("DS_UPDATE_KILLS_SEED", "20261226"))
    k = Kills(s, menu, max(len(PHASES), min(kills, 100000)), seed)
    began = time.time()
    try:
        k.setup()
        figure(s.name, "a whole update by the updater: unpacking, then renaming and removing",
               "%.0f ms, %.0f ms" % (k.timing.journal * 1000, (k.timing.done - k.timing.journal) * 1000))
        results = k.run()
    finally:
        k.close()
    broken = []
    for phase in PHASES:
        got = [r for r in results if r[0] == phase]
        counts = {o: sum(1 for r in got if r[1] == o) for o in ("old", "new", "broken", "not reached")}
        figure(s.name, phase, "old %(old)d, new %(new)d, broken %(broken)d" % counts +
               (", not reached %d" % counts["not reached"] if counts["not reached"] else ""))
        broken += ["%s: %s: %s" % (r[0], r[1], r[2]) for r in got if r[1] not in ("old", "new")]
    figure(s.name, "rounds, seed %d" % seed, "%d in %.0f s" % (len(results), time.time() - began))
    check(not broken, "%d of %d rounds left no whole game:\n  %s" % (len(broken), len(results), "\n  ".join(broken)))
