#!/usr/bin/python3
"""Drives the program's dialogs for real and reads them as a screen reader
does: each check runs in its own Xvfb display, its own runtime folder and its
own D-Bus session (which starts the accessibility bus), opens one dialog
through ds_dialog_probe, reads its accessibility tree through AT-SPI, walks it
with real keys (xdotool) and looks at what the dialog gave back, said and
stored.

    dialog_check.py <check> --probe PATH --source-dir DIR [--site-program PATH]

Exit status 0 passed, 1 failed, 77 skipped. Run with the system's Python:
pyatspi is a Debian package."""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Failure, Skip, Translation, check, start_xvfb, _die_with_parent  # noqa: E402

CHECKS = {}


def check_named(name, **needs):
    def register(fn):
        CHECKS[name] = (fn, needs)
        return fn
    return register


# --- the accessibility tree -----------------------------------------------

class Reader:
    """What a screen reader sees of one process: its windows, their trees and
    where the focus goes."""

    def __init__(self, pid):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.ctx = GLib.MainContext.default()
        self.pid = pid
        self.focus_events = queue.Queue()
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")

    def _on_focus(self, event):
        if event.detail1 == 1:
            try:
                self.focus_events.put((event.source.getRoleName(), event.source.name or ""))
            except Exception:  # the object may be gone already
                pass

    def pump(self, seconds):
        # Bounded: iterating until nothing is pending never ends here.
        end = time.time() + seconds
        while time.time() < end:
            if not self.ctx.iteration(False):
                time.sleep(0.01)

    def app(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                try:
                    if a is not None and a.get_process_id() == self.pid:
                        return a
                except Exception:
                    pass
            self.pump(0.1)
        raise Failure("the program never appeared on the accessibility bus")

    def window(self, title, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            app = self.app()
            app.clear_cache()
            for i in range(app.childCount):
                w = app.getChildAtIndex(i)
                if w is not None and w.name == title and self._showing(w):
                    return w
            self.pump(0.1)
        raise Failure("no window %r on the accessibility bus" % title)

    def _showing(self, obj):
        return obj.getState().contains(self.pyatspi.STATE_SHOWING)

    def tree(self, root):
        """(role, name, focusable, focused, text) of every object that shows."""
        out = []

        def walk(obj):
            obj.clear_cache()
            state = obj.getState()
            if not state.contains(self.pyatspi.STATE_SHOWING):
                return
            text = None
            try:
                t = obj.queryText()
                text = t.getText(0, t.characterCount)
            except NotImplementedError:
                pass
            out.append(dict(role=obj.getRoleName(), name=obj.name or "",
                            focusable=state.contains(self.pyatspi.STATE_FOCUSABLE),
                            focused=state.contains(self.pyatspi.STATE_FOCUSED), text=text))
            for i in range(obj.childCount):
                child = obj.getChildAtIndex(i)
                if child is not None:
                    walk(child)
        walk(root)
        return out

    def drain_focus(self, seconds=0.3):
        """Where the focus went last within `seconds` (None: nowhere the tree
        shows, as on a hidden Tab stop)."""
        self.pump(seconds)
        last = None
        while True:
            try:
                last = self.focus_events.get_nowait()
            except queue.Empty:
                return last

    def tab_walk(self, count, key="Tab"):
        """Presses Tab `count` times; where the focus landed each time."""
        walk = []
        for _ in range(count):
            self.drain_focus(0.05)
            keys(key)
            walk.append(self.drain_focus())
        return walk


def fields_of(tree):
    return [o for o in tree if o["focusable"]]


def field_named(tree, name):
    found = [o for o in fields_of(tree) if o["name"] == name]
    check(found, "no field named %r in %r" % (name, fields_of(tree)))
    return found[0]


def check_tree(tree, role, fields, buttons):
    """The dialog reads as a dialog; each field (role, name) and each button
    is there, named; nothing that takes the focus is unnamed."""
    check(tree and tree[0]["role"] == role, "the window reads as %r, not %r" % (tree[0]["role"], role))
    stops = fields_of(tree)
    unnamed = [o for o in stops if not o["name"]]
    check(not unnamed, "Tab stops without a name: %r" % unnamed)
    got = [(o["role"], o["name"]) for o in stops]
    want = list(fields) + [("push button", b) for b in buttons]
    for w in want:
        check(w in got, "%r is not in the dialog's Tab stops %r" % (w, got))


# --- one run of the probe ---------------------------------------------------

class Probe:
    def __init__(self, opts, work, dialog, args=(), settings=None):
        self.opts = opts
        self.work = work
        self.lines = queue.Queue()
        self.speech_path = os.path.join(work, "speech.log")
        argv = [opts.probe, dialog, *args]
        if settings is not None:
            argv += ["--settings", json.dumps(settings)]
        env = dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy",
                   DS_SPEECH_LOG=self.speech_path)
        env.pop("NO_AT_BRIDGE", None)
        self.stderr = open(os.path.join(work, "probe.stderr"), "wb")
        self.proc = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.PIPE,
                                     stderr=self.stderr, stdin=subprocess.DEVNULL,
                                     preexec_fn=_die_with_parent, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.seen = []

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, prefix, timeout=15):
        """The next report line starting with `prefix` (a word); earlier lines
        are kept in `seen`."""
        deadline = time.time() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                raise Failure("the probe never reported %r; it said %r" % (prefix, self.seen))
            if line is None:
                raise Failure("the probe ended (status %s) before %r; it said %r"
                              % (self.proc.wait(), prefix, self.seen))
            self.seen.append(line)
            if line.split(" ", 1)[0] == prefix:
                return line.split(" ", 1)[1] if " " in line else ""

    def dialog(self, timeout=15):
        xid, _, title = self.expect("dialog", timeout).partition(" ")
        return xid, title

    def result(self, timeout=60):
        return json.loads(self.expect("result", timeout))

    def settings(self):
        return json.loads(self.expect("settings"))

    def said(self):
        try:
            with open(self.speech_path, encoding="utf-8") as f:
                return [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]
        except FileNotFoundError:
            return []

    def finish(self):
        """After the dialog: a key typed now must reach the SDL window."""
        xdotool("key", "a")
        got = self.expect("sdl-key", timeout=5)
        check(got == "A", "the SDL window got %r after the dialog, not the key A" % got)
        xdotool("key", "Escape")
        self.expect("done", timeout=5)
        check(self.proc.wait(timeout=5) == 0, "the probe ended with status %s" % self.proc.returncode)

    def stderr_text(self):
        with open(os.path.join(self.work, "probe.stderr"), encoding="utf-8", errors="replace") as f:
            return f.read()


def xdotool(*args, timeout=10):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    check(r.returncode == 0, "xdotool %s failed: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def keys(*names):
    for name in names:
        xdotool("key", "--delay", "40", name)
        time.sleep(0.05)


def type_text(text):
    xdotool("type", "--delay", "20", text)


def message_box(reader, caption, timeout=10):
    """The message box with this caption: its texts, and it focused so that
    keys reach it (native message boxes take the keyboard only from a window
    manager)."""
    box = reader.window(caption, timeout)
    ids = xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % caption).split()
    check(ids, "no X window for the message box %r" % caption)
    xdotool("windowfocus", "--sync", ids[-1])
    texts = [o["name"] for o in reader.tree(box) if o["role"] == "label" and o["name"]]
    return box, texts


# --- the checks -------------------------------------------------------------

NAME_TITLE = "Change Player Name"
NAME_LABEL = "Enter your new name (letters, numbers, and single spaces only):"


@check_named("name_dialog")
def name_dialog(opts, work, reader_for):
    p = Probe(opts, work, "name", ["--arg", "Player"])
    xid, title = p.dialog()
    check(title == NAME_TITLE, "the name dialog's title is %r" % title)
    reader = reader_for(p.proc.pid)
    win = reader.window(NAME_TITLE)
    tree = reader.tree(win)
    check_tree(tree, "dialog", [("text", NAME_LABEL)], ["OK", "Cancel"])
    field = field_named(tree, NAME_LABEL)
    check(field["text"] == "Player", "the field holds %r, not the current name" % field["text"])
    check(field["focused"] or reader.drain_focus() == ("text", NAME_LABEL),
          "the focus is not in the name field when the dialog opens")
    # Tab walks field, OK, Cancel and back to the field.
    walk = reader.tab_walk(3)
    check(walk == [("push button", "OK"), ("push button", "Cancel"), ("text", NAME_LABEL)],
          "Tab walked %r" % walk)
    keys("ctrl+a")
    type_text("  Bob 7 ")
    keys("Return")
    got = p.result()
    check(got == "  Bob 7 ", "Enter gave %r, not the text as typed" % got)
    p.finish()


@check_named("name_dialog_escape")
def name_dialog_escape(opts, work, reader_for):
    p = Probe(opts, work, "name", ["--arg", "Ana"])
    p.dialog()
    reader = reader_for(p.proc.pid)
    reader.window(NAME_TITLE)
    type_text("Changed")
    keys("Escape")
    check(p.result() is None, "Escape did not leave the name dialog unaccepted")
    p.finish()


# --- running a check in its own world --------------------------------------

def inner(opts):
    fn, needs = CHECKS[opts.check]
    work = tempfile.mkdtemp(prefix="work_", dir=opts.tmp)
    shutil.copytree(os.path.join(opts.source_dir, "data", "languages"), os.path.join(work, "languages"))
    readers = {}

    def reader_for(pid):
        if pid not in readers:
            readers[pid] = Reader(pid)
        return readers[pid]

    # Away from every window: where focus falls back to the pointer, a key
    # must not reach the SDL window by lying under it.
    xdotool("mousemove", "0", "0")
    fn(opts, work, reader_for)


def outer(opts, argv):
    tmp = tempfile.mkdtemp(prefix="ds_dialog_%s_" % opts.check)
    ok = False
    xvfb = None
    try:
        runtime = os.path.join(tmp, "xdg")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(tmp, "home"))
        display, xvfb = start_xvfb(tmp)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "AT_SPI", "NO_AT_BRIDGE", "WAYLAND_", "XAUTHORITY"))}
        env.update(DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=os.path.join(tmp, "home"))
        r = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__),
                            *argv, "--inner", "--tmp", tmp], env=env, preexec_fn=_die_with_parent,
                           timeout=opts.limit)
        ok = r.returncode == 0
        return r.returncode
    except subprocess.TimeoutExpired:
        print("FAILED: the check took longer than %d s" % opts.limit)
        return 1
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait(timeout=5)
        if ok:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            print("kept for inspection: %s" % tmp)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("check", choices=sorted(CHECKS))
    ap.add_argument("--probe", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--site-program")
    ap.add_argument("--limit", type=int, default=100)
    ap.add_argument("--inner", action="store_true")
    ap.add_argument("--tmp")
    opts = ap.parse_args()
    if not opts.inner:
        return outer(opts, sys.argv[1:])
    began = time.time()
    try:
        inner(opts)
    except Skip as e:
        print("skipped: %s" % e)
        return 77
    except Failure as e:
        print("FAILED: %s" % e)
        stderr = os.path.join(opts.tmp)
        print("(probe output under %s)" % stderr)
        return 1
    print("%s: passed in %.1f s" % (opts.check, time.time() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())
