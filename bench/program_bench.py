#!/usr/bin/env python3
"""What the real program costs while a player waits, seen from outside.

    program_bench.py --build-dir BUILD [--seconds 10] [--rounds 3] [--compare OTHER/game]

Runs the built program folder as the end-to-end scenarios do (its own Xvfb,
real keys through xdotool, speech through the screen-reader library, OpenAL
into its wave writer, SDL's dummy audio) and walks it through five states:
the main menu with its music, the camel demonstration, a game, the main menu
after that game, and the main menu with Down held. In each state it starts
the floor (floor_bench, the same window and sound blocked in SDL_WaitEvent)
on the same display (with Down held, on its own display holding Down
too) and measures both over the same seconds: processor time
(schedstat of every thread) and wakeups (voluntary and involuntary context
switches of every thread). It also reports the time from exec to the first
spoken text. Prints figures; checks nothing."""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Session  # noqa: E402
import e2e  # noqa: E402

SETTINGS = {"language": "en", "play_logo": False, "confirm_exit": False}
STATES = ["main menu with music", "camel demonstration", "game",
          "main menu after a game", "main menu, Down held"]
FLOOR_MODE = {"main menu with music": "menu", "camel demonstration": "demo", "game": "game",
              "main menu after a game": "menu", "main menu, Down held": "menu"}


def sample(pid):
    """Per thread: (processor ns, context switches); and the time."""
    threads = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "schedstat")) as f:
                ns = int(f.read().split()[0])
            switches = 0
            with open(os.path.join(base, tid, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            threads[tid] = (ns, switches)
        except (OSError, ValueError, IndexError):
            pass  # the thread ended while being read
    return time.monotonic(), threads


def cost(a, b):
    """(share of a core, wakeups per second, threads) between two samples."""
    (t0, before), (t1, after) = a, b
    ns = sw = 0
    for tid, (n, s) in after.items():
        n0, s0 = before.get(tid, (0, 0))
        ns += n - n0
        sw += s - s0
    wall = t1 - t0
    return ns / 1e9 / wall, sw / wall, len(after)


class Floor:
    """floor_bench in one mode beside the program: on the session's display,
    or with `own_display` on a display of its own (a second Session that
    never starts the program), where it can take keys as the program does."""

    def __init__(self, session, opts, mode, own_display=False):
        self.display_session = None
        if own_display:
            self.display_session = Session(opts, "floor")
            self.display_session._start_display()
            session = self.display_session
        env = session.program_env()
        conf = os.path.join(session.tmp, "floor-alsoft.conf")
        with open(conf, "w") as f:
            f.write("[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
                    "frequency = 44100\n\n[wave]\nfile = %s\n" % os.path.join(session.tmp, "floor.wav"))
        env["ALSOFT_CONF"] = conf
        self.proc = subprocess.Popen([opts.floor, mode, "0"], env=env, stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, cwd=session.tmp)
        if self.display_session is not None:
            self.display_session.proc = self.proc  # its window is the floor's
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            raise RuntimeError("the floor did not start: %r" % line)

    def keydown(self, name):
        self.display_session.keydown(name)

    def keyup(self, name):
        self.display_session.keyup(name)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.display_session is not None:
            self.display_session.close(keep=False)


def measure_state(s, opts, state, seconds, key=None):
    """Starts the floor, holds `key` down in both if given, measures both."""
    floor = Floor(s, opts, FLOOR_MODE[state], own_display=key is not None)
    try:
        if key is not None:
            floor.keydown(key)
            s.keydown(key)
        time.sleep(1.0)  # both past their start
        a, fa = sample(s.proc.pid), sample(floor.proc.pid)
        time.sleep(seconds)
        b, fb = sample(s.proc.pid), sample(floor.proc.pid)
        if key is not None:
            s.keyup(key)
            floor.keyup(key)
        return cost(a, b), cost(fa, fb)
    finally:
        floor.close()


def one_round(opts, seconds):
    """One run of the program through every state: {state: (program, floor)}, exec-to-speech ms."""
    s = Session(opts, "bench", settings=SETTINGS)
    out = {}
    try:
        s.start()
        tr = s.translation("en")
        ignore = e2e.game_texts(tr)
        # The first text is the update check's where the program has one.
        s.expect(e2e.WELCOME, timeout=10, ignore=getattr(e2e, "UPDATE_CHECK", ()))
        first_ms = s.spoken[0].ms - s.start_time * 1000
        s.expect(tr(e2e.MAIN_TITLE), tr("Play"), timeout=15)
        time.sleep(1.0)
        out["main menu with music"] = measure_state(s, opts, "main menu with music", seconds)

        e2e.open_learn_sounds(s, tr)
        s.key("Return")
        s.expect(tr(e2e.CAMEL_DEMO))
        out["camel demonstration"] = measure_state(s, opts, "camel demonstration", seconds)
        s.key("Escape")
        s.expect(tr(e2e.LEARN_TITLE), tr("Hear camel sound"))
        s.key("Escape")
        s.expect(tr(e2e.MAIN_TITLE), tr("Play"))  # the return announcement: on Play again

        s.key("Return")
        s.expect(tr(e2e.GAME_START), timeout=10, ignore=ignore)
        time.sleep(2.0)  # a few entities on the field
        out["game"] = measure_state(s, opts, "game", seconds)
        s.key("Escape")
        s.expect(tr("Back to main menu"), tr(e2e.MAIN_TITLE), tr("Play"), timeout=8, ignore=ignore)
        time.sleep(1.0)
        out["main menu after a game"] = measure_state(s, opts, "main menu after a game", seconds)

        # The floor holds Down too, on a display of its own: a held key
        # costs wakeups (the window system's repeats) even a program that
        # ignores them cannot avoid.
        out["main menu, Down held"] = measure_state(s, opts, "main menu, Down held", seconds, key="Down")
        s.settle()
        s.key("Escape")
        s.expect(e2e.GOODBYE, timeout=8)
        s.wait_exit()
        return out, first_ms
    except Exception:
        print(s.report(), file=sys.stderr)
        raise
    finally:
        s.close(keep=False)


def print_table(title, runs, firsts, seconds):
    def med(state, who, k):
        return statistics.median(r[state][who][k] for r in runs)

    print("\n%s: medians of %d rounds of %.0f s each (program and floor measured together)"
          % (title, len(runs), seconds))
    print("%-24s %18s %18s %14s %8s" % ("state", "program", "floor", "ratio (CPU)", "threads"))
    for state in STATES:
        p_cpu, p_wk = med(state, 0, 0), med(state, 0, 1)
        f_cpu, f_wk = med(state, 1, 0), med(state, 1, 1)
        print("%-24s %6.2f%% %7.1f/s %6.2f%% %7.1f/s %6.2f (wk %4.2f) %5d/%d" % (
            state, 100 * p_cpu, p_wk, 100 * f_cpu, f_wk, p_cpu / f_cpu, p_wk / f_wk,
            med(state, 0, 2), med(state, 1, 2)))
    print("exec to the first spoken text: median %.0f ms (%s)" % (
        statistics.median(firsts), ", ".join("%.0f" % f for f in firsts)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--compare", default="",
                    help="another built program folder, run in turn with this one (e.g. an older build)")
    args = ap.parse_args()
    b = os.path.abspath(args.build_dir)
    opts = argparse.Namespace(
        source_dir=os.path.join(HERE, ".."), program_dir=os.path.join(b, "game"),
        screen_reader=os.path.join(b, "fake_screen_reader", "libnvdaControllerClient.so"),
        close_window=os.path.join(b, "tests", "e2e", "ds_e2e_close_window"),
        config_tool=os.path.join(b, "tests", "e2e", "ds_e2e_config_tool"),
        wave_probe=os.path.join(b, "tests", "e2e", "ds_e2e_wave_probe"),
        floor=os.path.join(b, "bench", "floor_bench"), site="")
    # The window's caption carries the version the build was made with.
    with open(os.path.join(b, "CMakeCache.txt")) as f:
        opts.version = next(l.split("=", 1)[1].strip() for l in f if l.startswith("CMAKE_PROJECT_VERSION:"))
    programs = [opts.program_dir] + ([os.path.abspath(args.compare)] if args.compare else [])

    results = {p: ([], []) for p in programs}
    for i in range(args.rounds):
        for program in programs:
            opts.program_dir = program
            out, first = one_round(opts, args.seconds)
            results[program][0].append(out)
            results[program][1].append(first)
        print("round %d done" % (i + 1), flush=True)
    for program in programs:
        print_table(program, *results[program], args.seconds)


if __name__ == "__main__":
    main()
