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
import contextlib
import json
import os
import queue
import re
import shlex
import shutil
import signal
import sqlite3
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

    def __init__(self, pid=None):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.ctx = GLib.MainContext.default()
        self.pid = pid
        self.focus_events = queue.Queue()
        self.unreadable = []  # focus events whose source could not be read, and why
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")

    def _on_focus(self, event):
        if event.detail1 == 1:
            try:
                self.focus_events.put((event.source.getRoleName(), event.source.name or ""))
            except Exception as e:  # the object may be gone already
                self.unreadable.append(repr(e))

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
        app = self.app()
        there = [(w.name, w.getRoleName(), self._showing(w)) for w in
                 (app.getChildAtIndex(i) for i in range(app.childCount)) if w is not None]
        raise Failure("no window %r on the accessibility bus; there are %r" % (title, there))

    def find(self, root, role, name):
        """The first object under `root` with this role and name, or None."""
        if root.getRoleName() == role and (root.name or "") == name:
            return root
        for i in range(root.childCount):
            child = root.getChildAtIndex(i)
            found = self.find(child, role, name) if child is not None else None
            if found is not None:
                return found
        return None

    def choice_value(self, title, name):
        """What the combo box `name` in window `title` shows: the selected
        item of its list, as a screen reader reads it."""
        combo = self.find(self.window(title), "combo box", name)
        check(combo is not None, "no combo box named %r" % name)
        combo.clear_cache()
        chosen = combo.querySelection().getSelectedChild(0)
        return chosen.name if chosen is not None else None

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
                            focused=state.contains(self.pyatspi.STATE_FOCUSED), text=text,
                            enabled=state.contains(self.pyatspi.STATE_ENABLED)))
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
    def __init__(self, opts, work, dialog, args=(), settings=None, full_stacks=False):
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
        if full_stacks and "LSAN_OPTIONS" in env:
            # With a screen reader listening, a system library keeps a few
            # bytes whose stack the fast unwinder loses in glib (built without
            # frame pointers); the full stack meets the system suppressions.
            env["LSAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        self.stderr = open(os.path.join(work, "probe.stderr"), "wb")
        self.proc = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.PIPE,
                                     stderr=self.stderr, stdin=subprocess.DEVNULL,
                                     preexec_fn=_die_with_parent, text=True)
        self.started = time.time()
        threading.Thread(target=self._read, daemon=True).start()
        self.seen = []
        self.heard_at = []  # seconds after the start, one per line of `seen`

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.time(), line.rstrip("\n")))
        self.lines.put((time.time(), None))

    def told(self):
        """What the probe said so far, each line with when it came, and the
        end of its error output: the evidence a failure keeps."""
        said = ["+%.2f s %s" % (t, l) for t, l in zip(self.heard_at, self.seen)]
        return "%r after %.1f s; its error output ends %r" % (said, time.time() - self.started,
                                                             self.stderr_text()[-1500:])

    def expect(self, prefix, timeout=15):
        """The next report line starting with `prefix` (a word); earlier lines
        are kept in `seen`."""
        deadline = time.time() + timeout
        while True:
            try:
                at, line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                raise Failure("the probe never reported %r; it said %s" % (prefix, self.told()))
            if line is None:
                raise Failure("the probe ended (status %s) before %r; it said %s"
                              % (self.proc.wait(), prefix, self.told()))
            self.seen.append(line)
            self.heard_at.append(at - self.started)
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
        """After the dialog: a key typed now must reach the SDL window; and no
        text the dialog showed was left in its source wording."""
        xdotool("key", "a")
        got = self.expect("sdl-key", timeout=5)
        check(got == "A", "the SDL window got %r after the dialog, not the key A" % got)
        xdotool("key", "Escape")
        self.expect("done", timeout=5)
        check(self.proc.wait(timeout=5) == 0, "the probe ended with status %s" % self.proc.returncode)
        untranslated = [l for l in self.seen if l.startswith("[Translator] Aviso")]
        check(not untranslated, "texts left untranslated: %r" % untranslated)

    def stderr_text(self):
        with open(os.path.join(self.work, "probe.stderr"), encoding="utf-8", errors="replace") as f:
            return f.read()


class Site:
    """The reference site program on loopback, started as a player's machine
    starts it; the game side finds it through deployment.json in `work`."""

    def __init__(self, opts, work):
        if not opts.site_program:
            raise Skip("no site program given")
        self.opts = opts
        self.state = os.path.join(opts.tmp, "site")
        r = subprocess.run(["bash", os.path.join(opts.source_dir, "tools", "start-local-site.sh"), work, self.state],
                           env=dict(os.environ, DUNESTOMP_SITE=opts.site_program), capture_output=True, text=True,
                           timeout=60)
        check(r.returncode == 0, "the site did not start: %s" % r.stderr.strip())
        self.pid = int(r.stdout.split()[-1])

    def add_account(self, email, name, password):
        r = subprocess.run([self.opts.site_program, "add-club-account", "--db", os.path.join(self.state, "site.db"),
                            "--email", email, "--name", name], input=password + "\n", capture_output=True,
                           text=True, timeout=60)
        check(r.returncode == 0, "add-club-account failed: %s" % r.stderr.strip())

    def requests(self, method, path):
        """How many such requests the site has answered. The site logs a
        request once its answer is out, so the count is read until it has
        stood still for a moment."""
        def count():
            with open(os.path.join(self.state, "site.log"), encoding="utf-8", errors="replace") as f:
                return sum(1 for line in f if " %s /dunestomp%s " % (method, path) in line)
        seen, still, deadline = count(), 0, time.time() + 3
        while still < 4 and time.time() < deadline:
            time.sleep(0.05)
            now = count()
            still = still + 1 if now == seen else 0
            seen = now
        return seen

    def logins(self):
        return self.requests("POST", "/auth/api_login.php")

    def stop(self):
        try:
            os.kill(self.pid, 15)
        except ProcessLookupError:
            pass


@contextlib.contextmanager
def site_with_account(opts, work):
    """The site, with the club account the checks log in with."""
    site = Site(opts, work)
    try:
        site.add_account(EMAIL, CLUB_NAME, PASSWORD)
        yield site
    finally:
        site.stop()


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


def message_box(reader, caption, buttons=("OK",), timeout=60):
    """The texts of the message box with this caption. It must read as an
    alert named by its caption, with its buttons, and have the keyboard by
    itself (no window manager gives it here)."""
    box = reader.window(caption, timeout)
    tree = reader.tree(box)
    check(tree[0]["role"] == "alert", "the %r box reads as %r, not as an alert" % (caption, tree[0]["role"]))
    stops = [(o["role"], o["name"]) for o in fields_of(tree)]
    check(stops == [("push button", b) for b in buttons], "the %r box's Tab stops are %r" % (caption, stops))
    check(reader.drain_focus() == ("push button", buttons[0]) or fields_of(tree)[0]["focused"],
          "the %r box does not have the focus on %r" % (caption, buttons[0]))
    # The text is wrapped into lines, which a screen reader reads as spaces.
    return [" ".join(o["name"].split()) for o in tree if o["role"] == "label" and o["name"]]


def answer_message(reader, caption, text, key="Return", buttons=("OK",)):
    """Waits for the message box, checks its text and closes it with `key`."""
    texts = message_box(reader, caption, buttons)
    check(text in texts, "the %r box says %r, not %r" % (caption, texts, text))
    keys(key)
    reader.pump(0.3)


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


FIRST_TITLE = "Welcome to Dunestomp!"
# The read-only combo box takes the focus in its inner entry.
# The language choice takes the focus in a button of its own, which the tree
# walk does not reach; it reads as a combo box.
LANGUAGE_STOP = ("toggle button", "Language:")
FIRST_FIELDS = [("text", "Clube Ondrake email:"),
                ("password text", "Clube Ondrake password:")]
FIRST_BUTTONS = ["Log in with Clube Ondrake", "Confirm", "Exit"]
FIRST_DEFAULTS = {"language": "en", "walk_mode": "classic", "play_logo": True, "confirm_exit": True}
NOT_AUTHENTICATED = "Could not log in right now. Check your email and password and try again."
LINKED = "Club Ondrake linked successfully."
EMAIL, PASSWORD, CLUB_NAME = "dora@example.org", "sand dunes 42", "Dora Dunas"


def labels_of(tree):
    return [o["name"] for o in tree if o["role"] == "label"]


def open_first_run(opts, work, reader_for, settings=None):
    p = Probe(opts, work, "first_run", settings=settings)
    _, title = p.dialog()
    check(title == FIRST_TITLE, "the first-run dialog's title is %r" % title)
    reader = reader_for(p.proc.pid)
    return p, reader, reader.tree(reader.window(FIRST_TITLE))


def stored_unchanged(before, after, keys_):
    for k in keys_:
        check(after.get(k) == before.get(k), "%s changed from %r to %r" % (k, before.get(k), after.get(k)))


@check_named("first_run_confirm")
def first_run_confirm(opts, work, reader_for):
    p, reader, tree = open_first_run(opts, work, reader_for)
    check_tree(tree, "dialog", FIRST_FIELDS, FIRST_BUTTONS)
    check(("combo box", "Language:") in [(o["role"], o["name"]) for o in tree], "no combo box named Language:")
    for text in ("Thank you for downloading Dunestomp!", "Not logged in.", "Club account: not linked."):
        check(text in labels_of(tree), "the dialog does not show %r: %r" % (text, labels_of(tree)))
    check(reader.drain_focus() == LANGUAGE_STOP, "the focus is not in the language choice when the dialog opens")
    # Every Tab stop, in the order the fields were made, and round again.
    walk = reader.tab_walk(6)
    want = [("text", "Clube Ondrake email:"), ("password text", "Clube Ondrake password:")] + \
        [("push button", b) for b in FIRST_BUTTONS]
    check(walk == want + [LANGUAGE_STOP], "Tab walked %r, not %r and back to the language" % (walk, want))
    shown = reader.choice_value(FIRST_TITLE, "Language:")
    check(shown == "English", "a new installation starts on %r, not English" % shown)
    keys("Down")
    reader.pump(0.2)
    shown = reader.choice_value(FIRST_TITLE, "Language:")
    check(shown == "Portuguese", "Down chose %r, not Portuguese" % shown)
    keys("Return")
    check(p.result() == "confirmed", "Enter did not confirm the first-run dialog")
    stored = p.settings()
    want = dict(FIRST_DEFAULTS, language="pt", player_name="Player", club_auth_token=None)
    for k, v in want.items():
        check(stored.get(k) == v, "after Confirm %s is %r, not %r" % (k, stored.get(k), v))
    check(p.said() == [], "the first-run dialog said %r" % p.said())
    p.finish()


@check_named("first_run_leave")
def first_run_leave(opts, work, reader_for):
    """Escape and the window's frame both end it unconfirmed, storing nothing."""
    for how in ("Escape", "frame"):
        # The frame variant opens on an account id without a name: pending.
        stored_id = {"club_user_id": 5} if how == "frame" else None
        p, reader, tree = open_first_run(opts, work, reader_for, settings=stored_id)
        if stored_id:
            check("Login pending." in labels_of(tree), "an id without a name shows %r" % labels_of(tree))
        type_text("x@example.org")
        if how == "Escape":
            keys("Escape")
        else:
            xid = [l for l in p.seen if l.startswith("dialog ")][-1].split()[1]
            r = subprocess.run([opts.close_window, xid], capture_output=True, text=True, timeout=10)
            check(r.returncode == 0, "close_window failed: %s" % r.stderr.strip())
        check(p.result() == "end_program", "%s did not end the first-run dialog unconfirmed" % how)
        stored = p.settings()
        check(stored.get("language") is None and stored.get("player_name") is None and
              stored.get("club_name") is None, "leaving by %s stored %r" % (how, stored))
        check(p.said() == [], "the first-run dialog said %r" % p.said())
        p.finish()


@check_named("first_run_login", site=True)
def first_run_login(opts, work, reader_for):
    with site_with_account(opts, work) as site:
        p, reader, _ = open_first_run(opts, work, reader_for)
        # A wrong password: the way in, its fallback and the dialog's own
        # fallback each reach the site, then the message; nothing changes.
        keys("Tab")
        type_text(EMAIL)
        keys("Tab")
        type_text("wrong password")
        keys("Tab", "Return")
        answer_message(reader, "Error", NOT_AUTHENTICATED)
        check(site.logins() == 3, "a wrong password reached the site %d times, not 3" % site.logins())
        tree = reader.tree(reader.window(FIRST_TITLE))
        check("Not logged in." in labels_of(tree), "after a failed login the dialog shows %r" % labels_of(tree))
        # The right one, with Enter in the password field, links the account in
        # one login; the focus is back on the login button after the box.
        keys("shift+Tab", "ctrl+a")
        type_text(PASSWORD)
        keys("Return")
        answer_message(reader, "Success", LINKED)
        check(site.logins() == 4, "Enter in the password field took %d logins, not 1" % (site.logins() - 3))
        tree = reader.tree(reader.window(FIRST_TITLE))
        for text in ("Logged in with Clube Ondrake.", LINKED):
            check(text in labels_of(tree), "a linked account shows %r" % labels_of(tree))
        keys("Escape")
        check(p.result() == "end_program", "Escape did not leave the dialog")
        stored = p.settings()
        check(stored.get("club_name") == CLUB_NAME and isinstance(stored.get("club_user_id"), int),
              "the link was not stored: %r" % stored)
        check(stored.get("club_auth_token") and stored.get("game_profile_id"), "no token stored: %r" % stored)
        check(stored.get("player_name") == CLUB_NAME and stored.get("language") is None,
              "Exit after the link stored %r" % stored)
        p.finish()

        # The next start opens linked, with the same token; Confirm keeps it.
        p, reader, tree = open_first_run(opts, work, reader_for)
        check("Logged in with Clube Ondrake." in labels_of(tree), "restored link shows %r" % labels_of(tree))
        keys("Return")
        check(p.result() == "confirmed", "Enter did not confirm")
        again = p.settings()
        stored_unchanged(stored, again, ["club_user_id", "club_name", "club_auth_token", "game_profile_id",
                                         "player_name"])
        check(again.get("language") == "en", "Confirm stored the language %r" % again.get("language"))
        p.finish()


@check_named("club_login", site=True)
def club_login(opts, work, reader_for):
    with site_with_account(opts, work) as site:
        p = Probe(opts, work, "club_login", settings={"language": "pt", "player_name": "Kept"})
        _, title = p.dialog()
        pt = Translation(os.path.join(work, "languages", "pt.txt"))
        check(title == pt("Log in with Clube Ondrake"), "the login dialog's title is %r" % title)
        reader = reader_for(p.proc.pid)
        tree = reader.tree(reader.window(title))
        check_tree(tree, "dialog", [("text", pt("Clube Ondrake email:")),
                                    ("password text", pt("Clube Ondrake password:"))],
                   [pt("Log in"), pt("Cancel")])
        check(reader.drain_focus() == ("text", pt("Clube Ondrake email:")) or
              field_named(tree, pt("Clube Ondrake email:"))["focused"], "the focus is not in the e-mail field")
        # Enter with an empty password: the dialog asks for both.
        type_text("  " + EMAIL + " ")
        keys("Return")
        answer_message(reader, pt("Error"), pt("Type your Clube Ondrake email and password."))
        check(site.logins() == 0, "an empty password reached the site")
        keys("Tab")
        type_text("wrong password")
        keys("Return")
        answer_message(reader, pt("Error"), pt("Nao foi possivel autenticar agora. Confira o email, a senha e tente novamente."))
        check(site.logins() == 2, "a wrong password reached the site %d times, not 2" % site.logins())
        keys("ctrl+a")
        type_text(PASSWORD)
        keys("Return")
        answer_message(reader, pt("Success"), pt(LINKED))
        check(p.result() is True, "a linked account did not close the dialog as accepted")
        stored = p.settings()
        check(stored.get("club_name") == CLUB_NAME and stored.get("player_name") == "Kept",
              "the login stored %r" % stored)
        check(stored.get("club_auth_token"), "no club token stored: %r" % stored)
        check(p.said() == [], "the login dialog said %r" % p.said())
        p.finish()

        p = Probe(opts, work, "club_login")
        p.dialog()
        reader_for(p.proc.pid).window(title)
        keys("Escape")
        check(p.result() is False, "Escape did not cancel the login dialog")
        p.finish()


TICKET_TITLE = "Contact Ondrake"
TICKET_FIELDS = ["Your Name:", "Your Email:", "Subject:", "Message:", "Message Type:"]
CONFIRM_SEND = "By sending this message, you confirm it is relevant and important. Do you wish to proceed?"


def open_ticket(opts, work, reader_for, settings=None, tr=lambda t: t):
    p = Probe(opts, work, "ticket", settings=settings)
    _, title = p.dialog()
    check(title == tr(TICKET_TITLE), "the contact form's title is %r" % title)
    reader = reader_for(p.proc.pid)
    return p, reader, reader.tree(reader.window(title))


def fill_ticket(email, subject, message_lines):
    """From the name field: the e-mail, the subject and the message typed,
    the focus left in the message."""
    keys("Tab")
    type_text(email)
    keys("Tab")
    type_text(subject)
    keys("Tab")
    for i, line in enumerate(message_lines):
        if i:
            keys("Return")  # a new line inside the message
        type_text(line)


def send_ticket(reader, tr=lambda t: t):
    """Tab to the type and on to Send Message, Enter, and Yes to the question."""
    keys("Tab", "Tab", "Return")
    answer_message(reader, tr("Confirm Send"), tr(CONFIRM_SEND), buttons=(tr("Yes"), tr("No")))


@check_named("ticket_refused")
def ticket_refused(opts, work, reader_for):
    """Read as a screen reader reads it; an empty subject is refused with
    both messages, No sends nothing, Cancel says so; the form keeps its input."""
    p, reader, tree = open_ticket(opts, work, reader_for, settings={"player_name": "Ana"})
    check_tree(tree, "dialog", [("text", f) for f in TICKET_FIELDS[:-1]], ["Send Message", "Cancel"])
    check(("combo box", "Message Type:") in [(o["role"], o["name"]) for o in tree], "no combo box named Message Type:")
    check(field_named(tree, "Your Name:")["text"] == "Ana", "the name field does not hold the stored name")
    check(reader.choice_value(TICKET_TITLE, "Message Type:") == "Bug Report", "the first message type is not chosen")
    check(reader.drain_focus() == ("text", "Your Name:") or field_named(tree, "Your Name:")["focused"],
          "the focus is not in the name field when the form opens")
    walk = reader.tab_walk(7)
    want = [("text", f) for f in TICKET_FIELDS[1:-1]] + [("toggle button", "Message Type:"),
                                                         ("push button", "Send Message"), ("push button", "Cancel"),
                                                       ("text", "Your Name:")]
    check(walk == want, "Tab walked %r, not %r" % (walk, want))

    fill_ticket("ana@example.org", "", ["Hello"])
    send_ticket(reader)
    answer_message(reader, "Error", "All fields are required!")
    check(p.said() == ["Message confirmed. Sending to server.", "Error: All fields are required."],
          "said %r" % p.said())
    # Still open, with what was typed; the focus back on Send Message.
    tree = reader.tree(reader.window(TICKET_TITLE))
    check(field_named(tree, "Your Email:")["text"] == "ana@example.org", "the form lost its input")
    keys("Return")
    answer_message(reader, "Confirm Send", CONFIRM_SEND, key="Escape", buttons=("Yes", "No"))
    keys("Escape")
    check(p.result() is None, "a form that sent nothing gave a ticket back")
    check(p.said()[2:] == ["Message send cancelled.", "Contact form cancelled."], "said %r" % p.said())
    p.finish()


@check_named("ticket_sent", site=True)
def ticket_sent(opts, work, reader_for):
    """In Portuguese, without a stored name: the ticket reaches the site as
    typed (trimmed), its number is said and shown, and the form closes."""
    with site_with_account(opts, work) as site:
        pt = Translation(os.path.join(work, "languages", "pt.txt"))
        p, reader, tree = open_ticket(opts, work, reader_for, settings={"language": "pt"}, tr=pt)
        check(field_named(tree, pt("Your Name:"))["text"] == "Player", "the name field does not say Player")
        fill_ticket("  me@example.org ", "Broken", ["  line one", "line two  "])
        keys("Tab", "Down")
        keys("shift+Tab")  # back to the message, so send_ticket's two Tabs reach Send Message
        send_ticket(reader, pt)
        said_success = pt("Ticket submitted successfully! Ticket ID: 1")
        answer_message(reader, pt("Success"), said_success)
        want = {"name": "Player", "email": "me@example.org", "subject": "Broken", "message": "line one\nline two",
                "message_type": pt("Feedback")}
        got = p.result()
        check(got == want, "the form gave back %r, not %r" % (got, want))
        check(p.said() == [pt("Message confirmed. Sending to server."), said_success], "said %r" % p.said())
        rows = sqlite3.connect(os.path.join(site.state, "site.db")).execute(
            "SELECT id, name, email, subject, message, message_type FROM tickets").fetchall()
        check(rows == [(1, "Player", "me@example.org", "Broken", "line one\nline two", pt("Feedback"))],
              "the site holds %r" % rows)
        p.finish()


@check_named("ticket_offline")
def ticket_offline(opts, work, reader_for):
    """The site out of reach: the connection error said and shown, the form
    closes, and nothing goes into the score queue."""
    p, reader, _ = open_ticket(opts, work, reader_for)
    fill_ticket("me@example.org", "Hello", ["Are you there?"])
    send_ticket(reader)
    texts = message_box(reader, "Error")
    check(len(texts) == 1 and texts[0].startswith("Connection error: "), "the error box says %r" % texts)
    keys("Return")
    check(p.result() is None, "an undelivered ticket was given back")
    said = p.said()
    check(len(said) == 2 and said[1].startswith("Connection error: "), "said %r" % said)
    for queue_file in ("ranking_cache.json", "ranking_local.json"):
        check(not os.path.exists(os.path.join(work, queue_file)), "the ticket went into %s" % queue_file)
    p.finish()


# --- a run of dialogs, the keyboard in each --------------------------------

def wait_focus(reader, want, timeout=10):
    """Pumps until the focus lands on `want` (role, name); every place it
    went meanwhile, for the message."""
    seen, deadline = [], time.time() + timeout
    while time.time() < deadline:
        reader.pump(0.05)
        while True:
            try:
                got = reader.focus_events.get_nowait()
            except queue.Empty:
                break
            seen.append(got)
            if got == want:
                return seen
    raise Failure("the focus never reached %r; it went to %r; %s" % (want, seen, where_focus_is(reader)))


def where_focus_is(reader):
    """Where X, the window manager and the accessibility tree put the focus
    now: the evidence a lost focus event or a lost focus leaves."""
    x = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=10)
    active = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True, timeout=10)
    try:
        app = reader.app(timeout=2)
        app.clear_cache()
        wins = [app.getChildAtIndex(i) for i in range(app.childCount)]
        focused = [(w.name, [(o["role"], o["name"]) for o in reader.tree(w) if o["focused"]])
                   for w in wins if w is not None]
    except Exception as e:  # the program may be gone from the bus
        focused = repr(e)
    return "X focus %s, %s, focused in the tree %r, focus events not read %r" % (
        x.stdout.strip() or x.stderr.strip(), active.stdout.strip(), focused, reader.unreadable)


# Each dialog of a run as it opens: its title, where the keyboard is, and
# what Escape makes it give back.
RUN = [(FIRST_TITLE, LANGUAGE_STOP, "end_program"),
       (NAME_TITLE, ("text", NAME_LABEL), None),
       ("Log in with Clube Ondrake", ("text", "Clube Ondrake email:"), False),
       ("Contact Ondrake", ("text", "Your Name:"), None),
       ("Error", ("push button", "OK"), True)]


# Where Tab goes from the stop each dialog of a run opens on.
TAB_FROM = {LANGUAGE_STOP: ("text", "Clube Ondrake email:"),
            ("text", NAME_LABEL): ("push button", "OK"),
            ("text", "Clube Ondrake email:"): ("password text", "Clube Ondrake password:"),
            ("text", "Your Name:"): ("text", "Your Email:")}


def wait_opening_focus(reader, want):
    """Waits for the focus a dialog takes as it opens. Now and then, under
    load, that event never reaches the reader although the toolkit has the
    focus where it should (seen on the first dialog of a run, whose language
    choice takes it in a button the tree does not show). Then Tab and
    Shift+Tab tell where the keyboard was: from `want` Tab reaches the next
    stop and Shift+Tab comes back; from anywhere else they do not."""
    try:
        return wait_focus(reader, want, timeout=4)
    except Failure as e:
        if want not in TAB_FROM:
            raise
        print("no focus event as the dialog opened (%s); asking with Tab and Shift+Tab" % e)
    keys("Tab")
    wait_focus(reader, TAB_FROM[want])
    keys("shift+Tab")
    return wait_focus(reader, want)


def dialog_run(opts, work, reader_for):
    """Five dialogs one after another, keys typed through the display only:
    each has the keyboard as it opens, Escape closes each, and no key reaches
    the game's window meanwhile (the probe reports every key SDL queues)."""
    p = Probe(opts, work, "run")
    reader = reader_for(p.proc.pid)
    for title, focus, result in RUN:
        _, shown = p.dialog()
        check(shown == title, "the run opened %r, not %r" % (shown, title))
        try:
            wait_opening_focus(reader, focus)
        except Failure as e:
            raise Failure("%s; the probe said %s" % (e, p.told()))
        keys("Escape")
        got = p.result()
        check(got == result, "Escape in %r gave %r, not %r" % (title, got, result))
    leaked = [l for l in p.seen if l.startswith("sdl-key ")]
    check(not leaked, "keys reached the game window during the dialogs: %r" % leaked)
    p.finish()


@check_named("run_bare")
def run_bare(opts, work, reader_for):
    dialog_run(opts, work, reader_for)


@check_named("run_openbox")
def run_openbox(opts, work, reader_for):
    with window_manager(opts):
        dialog_run(opts, work, reader_for)


@contextlib.contextmanager
def window_manager(opts):
    """Openbox on the check's display, managing it before the probe starts.
    Its check window is up early in its start; a window mapped between then
    and its main loop was never managed (the probe then waited in SDL for a
    map that never came), so the sign is its start-up command, run last."""
    if not shutil.which("openbox"):
        raise Skip("openbox is not installed")
    log = open(os.path.join(opts.tmp, "openbox.log"), "wb")
    ready = os.path.join(opts.tmp, "openbox.ready")
    wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch %s" % shlex.quote(ready)],
                          stdout=log, stderr=log, stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
    try:
        deadline = time.time() + 10
        while not os.path.exists(ready):
            check(time.time() < deadline and wm.poll() is None, "openbox did not start")
            time.sleep(0.05)
        yield wm
    finally:
        wm.terminate()
        wm.wait(timeout=5)


# --- a site that does not answer ---------------------------------------------

class SilentSite:
    """Takes every connection on loopback and answers nothing; after `hold`
    seconds it hangs up, so that a check waits seconds, not the transports'
    full time limits."""

    def __init__(self, work, hold):
        import socket
        self.hold = hold
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.connections = 0
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()
        with open(os.path.join(work, "deployment.json"), "w") as f:
            json.dump({"site_url": "https://127.0.0.1:%d/dunestomp" % self.port}, f)

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Timer(self.hold, conn.close).start()


BUSY_LOGIN = "Logging in to Clube Ondrake, please wait."


def _login_until_busy(opts, work, reader_for, args=()):
    """Opens the club login, types the account and presses Enter; returns
    once the busy notice has the focus: the probe, its reader, the dialog's
    title and when Enter went down."""
    p = Probe(opts, work, "club_login", args=args)
    _, title = p.dialog()
    reader = reader_for(p.proc.pid)
    # The focus may have landed before the reader listened: the tree tells.
    email = "Clube Ondrake email:"
    if not field_named(reader.tree(reader.window(title)), email)["focused"]:
        wait_focus(reader, ("text", email))
    type_text(EMAIL)
    keys("Tab")
    type_text(PASSWORD)
    began = time.time()
    keys("Return")
    wait_focus(reader, ("label", BUSY_LOGIN), timeout=1.0)
    return p, reader, title, began


@check_named("login_wait")
def login_wait(opts, work, reader_for):
    """While the login waits on a silent site: the notice is read within a
    second, the controls are disabled, an Escape pressed meanwhile is dropped,
    and the error box is read once the wait ends, the dialog still open."""
    site = SilentSite(work, hold=1.5)
    p, reader, title, began = _login_until_busy(opts, work, reader_for)
    check(time.time() - began < 1.0, "the wait was announced after %.1f s" % (time.time() - began))
    tree = reader.tree(reader.window(title))
    enabled = [o for o in fields_of(tree) if o["role"] != "label" and o["enabled"]]
    check(not enabled, "controls still take input during the wait: %r" % enabled)
    keys("Escape")
    answer_message(reader, "Error", NOT_AUTHENTICATED)
    check(time.time() - began > 2 * site.hold, "the wait ended after %.1f s, before both ways had failed"
          % (time.time() - began))
    check(site.connections >= 2, "the site saw %d connections, not both ways" % site.connections)
    # The dialog is still open and answers keys again.
    wait_focus(reader, ("password text", "Clube Ondrake password:"))
    keys("Escape")
    check(p.result() is False, "Escape after the wait did not cancel the login dialog")
    p.finish()


@check_named("login_wait_stop")
def login_wait_stop(opts, work, reader_for):
    """A stop signal during a wait on a site that never answers ends the wait
    and closes the dialog as cancelled at once, not after the transports'
    limits."""
    SilentSite(work, hold=120)
    p, _, _, _ = _login_until_busy(opts, work, reader_for, args=("--stop-closes",))
    began = time.time()
    p.proc.send_signal(signal.SIGTERM)
    check(p.result(timeout=10) is False, "the stopped login dialog did not end as cancelled")
    check(time.time() - began < 2.0, "the dialog ended %.1f s after the stop" % (time.time() - began))


# --- the dialogs speaking for themselves --------------------------------------

class Voice:
    """The stand-in speech-dispatcher, which the probe's system voice finds
    through SPEECHD_ADDRESS; what it heard, by client."""

    def __init__(self, opts, work):
        if not opts.fake_speechd:
            raise Skip("no stand-in voice service given")
        self.socket = os.path.join(work, "speechd.sock")
        self.log = os.path.join(work, "speechd-by-client.log")
        self.proc = subprocess.Popen([opts.fake_speechd, "--socket", self.socket, "--by-client", self.log],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                     preexec_fn=_die_with_parent)
        check(self.proc.stdout.readline().strip() == "ready", "the stand-in voice service did not start")
        os.environ["SPEECHD_ADDRESS"] = "unix_socket:" + self.socket

    def heard(self, client=None):
        """(client, priority, text) of every text, in order."""
        try:
            with open(self.log, encoding="utf-8") as f:
                rows = [line.rstrip("\n").split(" ", 1)[1].split("\t", 2) for line in f]
        except FileNotFoundError:
            return []
        return [tuple(r) for r in rows if client is None or r[0].startswith(client)]

    def texts(self):
        return [r[2] for r in self.heard()]

    def wait_for(self, want, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if want in self.texts():
                return
            time.sleep(0.05)
        raise Failure("the voice never said %r; it said %r" % (want, self.texts()))

    def stop(self):
        os.environ.pop("SPEECHD_ADDRESS", None)
        self.proc.terminate()
        self.proc.wait(timeout=5)


@check_named("self_voice", own_pids=True)
def self_voice(opts, work, reader_for):
    """With no screen reader, the dialogs speak through the game's voice: the
    title, intro and focused control as each opens, each control Tab reaches,
    typed letters (never the password's) and the box's text. With the
    stand-in screen reader running, the voice hears nothing from them."""
    voice = Voice(opts, work)
    try:
        p = Probe(opts, work, "run", ["--no-screen-reader"])
        reader = reader_for(p.proc.pid)
        p.dialog()
        voice.wait_for("Welcome to Dunestomp!, Thank you for downloading Dunestomp! Configure the language and "
                       "log in with Clube Ondrake. Not logged in. Club account: not linked., Language:, combo box, English")
        keys("Tab")
        voice.wait_for("Clube Ondrake email:, edit")
        type_text("ab")
        voice.wait_for("b")
        keys("Tab")
        voice.wait_for("Clube Ondrake password:, password edit")
        type_text("xy")
        keys("Tab")
        voice.wait_for("Log in with Clube Ondrake, button")
        keys("Escape")
        for title, focus, _ in RUN[1:]:
            p.dialog()
            wait_opening_focus(reader, focus)
            keys("Escape")
        voice.wait_for("Error, All fields are required!, OK, button")
        p.finish()
        said = voice.texts()
        check("a" in said and "b" in said, "typed letters were not said: %r" % said)
        check("x" not in said and "y" not in said, "the password's letters were said: %r" % said)
        for title, _, _ in RUN[1:]:
            check(any(t.startswith(title + ", ") for t in said), "the %r dialog was not said: %r" % (title, said))
        # libspeechd names a client user:program:component. Message priority:
        # a screen reader's own announcements would cancel text priority.
        check(all(c.split(":")[1:] == ["Dunestomp", "main"] and pr == "message" for c, pr, _ in voice.heard()),
              "texts came from %r" % {(c, pr) for c, pr, _ in voice.heard()})

        # The stand-in screen reader runs: the dialogs leave it to the reader.
        before = len(voice.heard())
        p = Probe(opts, work, "run")
        reader = reader_for(p.proc.pid)
        for title, focus, _ in RUN:
            p.dialog()
            wait_opening_focus(reader, focus)
            if title == FIRST_TITLE:
                keys("Tab")
                type_text("ab")
            keys("Escape")
        p.finish()
        check(len(voice.heard()) == before, "with a screen reader the dialogs said %r" % voice.heard()[before:])

        # The desktop's screen reader, known by the accessibility bus.
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                            "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                            "org.a11y.Status", "ScreenReaderEnabled", "<true>"],
                           capture_output=True, text=True, timeout=10)
        check(r.returncode == 0, "the bus did not take the screen reader's state: %s" % r.stderr.strip())
        p = Probe(opts, work, "name", ["--no-screen-reader", "--arg", "Ana"])
        reader = reader_for(p.proc.pid)
        p.dialog()
        wait_opening_focus(reader, ("text", NAME_LABEL))
        keys("Tab", "Escape")
        p.result()
        p.finish()
        check(len(voice.heard()) == before, "with the bus's screen reader on the dialog said %r"
              % voice.heard()[before:])
    finally:
        voice.stop()


# --- the real screen reader ----------------------------------------------------

@contextlib.contextmanager
def orca(opts, work, voice):
    """Debian's Orca on the check's display and bus, speaking through the
    stand-in voice service; ready once it has said its first text."""
    if not shutil.which("orca"):
        raise Skip("orca is not installed")
    log = open(os.path.join(opts.tmp, "orca.log"), "wb")
    proc = subprocess.Popen(["orca", "--replace", "--debug-file", os.path.join(opts.tmp, "orca-debug.txt")],
                            stdout=log, stderr=log, stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
    try:
        deadline = time.time() + 20
        while not voice.heard("orca") and not any("orca" in c.lower() for c, _, _ in voice.heard()):
            check(time.time() < deadline and proc.poll() is None, "orca never spoke (status %s)" % proc.poll())
            time.sleep(0.1)
        yield proc
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()


def plain(text):
    """What a voice says of Orca's SSML: the text without its marks."""
    return " ".join(re.sub(r"<[^>]+>", "", text).split())


def heard_from(voice, client, want, timeout=5):
    """Waits until `client` (a part of its name) has said a text holding
    `want`; gives every text it said."""
    deadline = time.time() + timeout
    while True:
        said = [plain(t) for c, _, t in voice.heard() if client in c]
        if any(want in t for t in said):
            return said
        if time.time() > deadline:
            raise Failure("%s never said %r; it said %r" % (client, want, said))
        time.sleep(0.05)


def orca_reads(opts, work, reader_for, language):
    """Orca reads the first-run intro, each language as Down changes it and
    every message box's text (the contact form's question among them); the
    game's own error texts reach the voice service too."""
    tr = Translation(os.path.join(work, "languages", "%s.txt" % language)) if language != "en" else (lambda t: t)
    settings = {"language": language}
    voice = Voice(opts, work)
    try:
        with window_manager(opts), orca(opts, work, voice):
            # No stand-in screen reader: the game finds Orca for itself.
            p = Probe(opts, work, "first_run", ["--no-screen-reader"], settings=settings, full_stacks=True)
            reader = reader_for(p.proc.pid)
            p.dialog()
            heard_from(voice, "Orca", tr("Thank you for downloading Dunestomp!") + " " +
                       tr("Configure the language and log in with Clube Ondrake."))
            heard_from(voice, "Orca", tr("Club account: not linked."))
            start = "Portuguese" if language == "pt" else "English"
            heard_from(voice, "Orca", start)
            for name in (["Spanish"] if language == "pt" else ["Portuguese", "Spanish"]):
                keys("Down")
                heard_from(voice, "Orca", name)
            # Enter with empty club fields: the box's text is read.
            keys("Tab", "Return")
            heard_from(voice, "Orca", tr("Type your Clube Ondrake email and password."))
            keys("Return")
            keys("Escape")
            check(p.result() == "end_program", "Escape did not leave the first-run dialog")
            p.finish()

            p = Probe(opts, work, "ticket", ["--no-screen-reader"], settings=settings, full_stacks=True)
            reader = reader_for(p.proc.pid)
            p.dialog()
            heard_from(voice, "Orca", tr("Your Name:"))
            fill_ticket("me@example.org", "", ["Hello"])
            keys("Tab", "Tab", "Return")
            heard_from(voice, "Orca", tr(CONFIRM_SEND))
            keys("Return")
            heard_from(voice, "Orca", tr("All fields are required!"))
            heard_from(voice, "Dunestomp", tr("Error: All fields are required."))
            keys("Return")
            keys("Escape")
            p.result()
            p.finish()
            game = [plain(t) for c, _, t in voice.heard() if "Dunestomp" in c]
            said = [tr("Message confirmed. Sending to server."), tr("Error: All fields are required."),
                    tr("Contact form cancelled.")]
            check(all(t in said for t in game), "with Orca running the dialogs spoke for themselves: %r" % game)
    finally:
        voice.stop()


@check_named("orca_en", own_pids=True)
def orca_en(opts, work, reader_for):
    orca_reads(opts, work, reader_for, "en")


@check_named("orca_pt", own_pids=True)
def orca_pt(opts, work, reader_for):
    orca_reads(opts, work, reader_for, "pt")


# --- running a check in its own world --------------------------------------

def inner(opts):
    fn, needs = CHECKS[opts.check]
    work = tempfile.mkdtemp(prefix="work_", dir=opts.tmp)
    shutil.copytree(os.path.join(opts.source_dir, "data", "languages"), os.path.join(work, "languages"))
    readers = {}

    # One reader, listening before the first probe starts, so that the focus
    # a dialog takes as it opens is heard.
    readers["all"] = Reader()

    def reader_for(pid):
        readers["all"].pid = pid
        return readers["all"]

    # Nothing answers here unless a check starts the site.
    with open(os.path.join(work, "deployment.json"), "w") as f:
        json.dump({"site_url": "https://127.0.0.1:1/dunestomp"}, f)
    # Away from every window: where focus falls back to the pointer, a key
    # must not reach the SDL window by lying under it.
    xdotool("mousemove", "0", "0")
    fn(opts, work, reader_for)


def own_process_list():
    """The command prefix that gives a check a process list of its own, and
    why there is none when none can be made here."""
    # An ordinary user needs a user namespace for it, which a chroot, a
    # container or a system that forbids them refuses; root needs none.
    tries = [["unshare", "--user", "--map-root-user"]]
    if os.geteuid() == 0:
        tries.append(["unshare"])
    why = ""
    for base in tries:
        prefix = base + ["--pid", "--fork", "--mount-proc"]
        r = subprocess.run(prefix + ["true"], capture_output=True, text=True, timeout=30)
        if r.returncode == 0:
            return prefix, None
        why = r.stderr.strip() or "status %d" % r.returncode
    return None, why


def outer(opts, argv):
    prefix = []
    if CHECKS[opts.check][1].get("own_pids"):
        # Its own process list: another test's screen reader must not count.
        prefix, why = own_process_list()
        if prefix is None:
            print("skipped: this check needs a process list of its own, where no other test's screen reader "
                  "runs, and unshare cannot make one here (in a chroot, or where user namespaces are "
                  "forbidden): %s" % why)
            return 77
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
        home = os.path.join(tmp, "home")
        # Settings written through the bus (the screen reader's state) stay
        # in this check: in memory, and any folder a library writes is its own.
        env.update(DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=home, GSETTINGS_BACKEND="memory",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        command = prefix + ["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__),
                            *argv, "--inner", "--tmp", tmp]
        r = subprocess.run(command, env=env, preexec_fn=_die_with_parent, timeout=opts.limit)
        ok = r.returncode in (0, 77)  # a skip leaves nothing to inspect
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
    ap.add_argument("--close-window")
    ap.add_argument("--fake-speechd")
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
