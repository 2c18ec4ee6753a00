#!/usr/bin/env python3
"""End-to-end scenarios: the installed program played under Xvfb.

    e2e.py <scenario> --source-dir ... --program-dir ... --screen-reader ...
           --close-window ... --config-tool ... --wave-probe ...

Exit status 0 passed, 1 failed, 77 skipped (a part of the program it plays
has not been built yet). Lines beginning "figure:" are measurements, not
checks."""

import argparse
import base64
import itertools
import json
import math
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (LOG_LINE, NOT_SHIPPED, Failure, LocalSite, Session, Skip, TrickleSite, UpdateSite,  # noqa: E402
                     check, ogg_seconds)
import update_kills  # noqa: E402

WELCOME = "Welcome to Dunestomp!"
# The update check before the welcome, with no site to answer.
UPDATE_CHECK = ("Checking for updates", "Could not check for updates. Please try again later")
GOODBYE = "Thanks for playing!"
MAIN_TITLE = "Use arrows and press enter to select."
# Every item the main menu can have, in its order; the program may not have
# all of them yet, but those it has come in this order.
MAIN_ITEMS = ["Play", "Learn Sounds", "View online leaderboard", "Get help", "Settings",
              "Credits", "Contact Ondrake", "Exit"]
LEARN_TITLE = "Learn sounds. Use arrows to choose a sound and press enter to hear it."
CAMEL_DEMO = ("This is the camel sound. It will be played in loop in the position where a camel is. "
              "Try to center the sound to step on this animal. Press ESC to close this dialog.")
CAMEL_HIT = "You stepped on a camel's ass!"
GAME_START = "Game start. Smash as many camel asses as you can in five minutes. Avoid the wolves!"
# What chance may bring during a game: passed over when listening.
CHANCE_EVENTS = [CAMEL_HIT, "You stepped on a wolf. Lost 15 seconds of game time!",
                 "You feel energized and ready to run faster because of the item you picked up!",
                 "The item you picked up somehow makes you feel tired and less willing to run.",
                 "Mysteriously, all wolves vanish from the map.",
                 "You just gained an extra 30 seconds of game time!",
                 "For some reason, you lose 30 seconds of game time.",
                 "Speed effect expired. Movement restored to normal."]
LOGO_PLAYING = "Tocando o áudio. Pressione 'Enter' para interromper com fade-out."
LOGO_ENDED = "Áudio finalizado."
CLOSED_LINE = ("INFO", "Game closed normally")

EN = {"language": "en", "play_logo": False}


def figure(scenario, what, value):
    print("figure: %s: %s: %s" % (scenario, what, value), flush=True)


def welcome_figure(s):
    """Waits for the welcome and prints how long after the start it came."""
    s.expect(*UPDATE_CHECK, timeout=10)
    (w,) = s.expect(WELCOME, timeout=10)
    figure(s.name, "process start to welcome", "%.0f ms" % (w.ms - s.start_time * 1000))
    return w


def open_main_menu(s, tr):
    w = welcome_figure(s)
    title, first = s.expect(tr(MAIN_TITLE), tr("Play"), timeout=15)
    return w, title, first


def open_learn_sounds(s, tr):
    """From the main menu's first item: Down, Enter, the Learn Sounds menu."""
    s.key("Down")
    s.expect(tr("Learn Sounds"))
    s.key("Return")
    s.expect(tr(LEARN_TITLE), tr("Hear camel sound"))


def leave_from_main_menu(s, key="Escape"):
    """Escape (or Enter on Exit): the 2 s music fade, the goodbye, status 0."""
    pressed = time.time() * 1000  # before the key goes down, so no wait is missed
    s.key(key)
    (bye,) = s.expect(GOODBYE, timeout=8)
    check(bye.ms - pressed >= 1900,
          "the goodbye came %.0f ms after leaving, before the 2 s music fade was over" % (bye.ms - pressed))
    rc = s.wait_exit()
    check(rc == 0, "exit status %s, not 0" % rc)
    check(s.log() == [s.start_line, CLOSED_LINE], "log lines %r" % s.log())


def settings_unchanged(s):
    stored = s.settings()
    check(stored == s.prepared, "config.dat changed from %r to %r" % (s.prepared, stored))


def menu_cycle(walk, play):
    """The main menu's items in order, from a walk down that started on
    Play and came round to it again."""
    check(play in walk, "walking down never came back round to Play: %r" % walk)
    return [play] + walk[:walk.index(play)]


def scenario_menu_walk(s):
    s.start()
    tr = s.translation("en")
    w, title, _ = open_main_menu(s, tr)
    logo = ogg_seconds(os.path.join(s.app, "sounds", "logo.ogg"))
    check(title.ms - w.ms >= (logo - 0.3) * 1000,
          "the menu opened %.0f ms after the welcome, before the %.1f s logo was over" % (title.ms - w.ms, logo))
    figure(s.name, "processor time per second in the main menu", "%.2f %%" % (100 * s.cpu_share(3.0)))

    # Held Down: one move at the press, the repeat after half a second, then
    # fast; it stops at the release.
    down, up = s.hold("Down", 1.4)
    moves = s.settle()
    walk = [m.text for m in moves]
    check(len(moves) >= 5, "holding Down for 1.4 s moved %d times: %r" % (len(moves), walk))
    # The first repeat comes with the first frame more than 500 ms after the
    # press: never sooner, and at most about a frame (33 ms) and the delivery
    # of the speech later.
    delay = moves[1].ms - moves[0].ms
    check(500 <= delay <= 600, "the repeat began %d ms after the first move, not after half a second" % delay)
    gaps = [b.ms - a.ms for a, b in zip(moves[1:], moves[2:])]
    check(max(gaps) < 250, "the held repeat was slow: gaps %r ms" % gaps)
    check(moves[-1].ms <= up + 150, "the menu kept moving %.0f ms after Down was released" % (moves[-1].ms - up))
    items = [tr(i) for i in MAIN_ITEMS]
    cycle = menu_cycle(walk, tr("Play"))
    check([i for i in items if i in cycle] == cycle and {tr("Learn Sounds"), tr("Exit")} <= set(cycle),
          "the main menu's items are %r" % cycle)
    for a, b in zip([tr("Play")] + walk, walk):
        check(cycle[(cycle.index(a) + 1) % len(cycle)] == b, "walking down went from %r to %r" % (a, b))

    # Held Up walks back the other way.
    s.hold("Up", 1.0)
    back = [m.text for m in s.settle()]
    check(len(back) >= 3, "holding Up for 1 s moved %d times" % len(back))
    for a, b in zip([walk[-1]] + back, back):
        check(cycle[(cycle.index(a) - 1) % len(cycle)] == b, "walking up went from %r to %r" % (a, b))

    # Single presses to Learn Sounds, then the camel demonstration.
    at = cycle.index(back[-1])
    target = cycle.index(tr("Learn Sounds"))
    steps = (target - at) % len(cycle)
    direction, count = ("Down", steps) if steps <= len(cycle) - steps else ("Up", len(cycle) - steps)
    for i in range(count):
        s.key(direction)
        step = 1 if direction == "Down" else -1
        s.expect(cycle[(at + step * (i + 1)) % len(cycle)])
    s.key("Return")
    s.expect(tr(LEARN_TITLE), tr("Hear camel sound"))
    s.key("Return")
    s.expect(tr(CAMEL_DEMO))
    figure(s.name, "processor time per second in a dialog (camel demonstration)",
           "%.2f %%" % (100 * s.cpu_share(2.0)))
    s.key("Return")
    crash = ogg_seconds(os.path.join(s.app, "sounds", "camelcrash.ogg"))
    hit, again, item = s.expect(tr(CAMEL_HIT), tr(LEARN_TITLE), tr("Hear camel sound"), timeout=crash + 5)
    check(again.ms - hit.ms >= crash * 1000 - 100,
          "the submenu spoke again %d ms after the crash began; the crash lasts %.2f s" % (again.ms - hit.ms, crash))

    # Escape: back to the main menu's return announcement; Up wraps to Exit.
    s.key("Escape")
    s.expect(tr(MAIN_TITLE), tr("Play"))

    # Home and End step the music volume, which is stored at once.
    for key, percent in (("Home", 55), ("End", 50), ("End", 45)):
        s.key(key)
        s.expect(tr("Musica %d por cento" % percent))

    s.key("Up")
    s.expect(tr("Exit"))
    leave_from_main_menu(s, "Return")
    out = s.stdout_lines()
    check(LOGO_PLAYING in out and LOGO_ENDED in out, "the logo player's lines are missing from %r" % out)
    stored = s.settings()
    check(stored.get("music_volume") == 0.45, "config.dat holds music_volume %r" % stored.get("music_volume"))


def game_texts(tr):
    return [tr(t) for t in CHANCE_EVENTS]


def said_time_left(tr, text):
    """The seconds in an answer to T, or None when `text` is none."""
    forms = [(tr.regex('"x" minutes and "y" seconds remaining'), lambda m: 60 * int(m["x"]) + int(m["y"])),
             (tr.regex('"x" minutes remaining'), lambda m: 60 * int(m["x"])),
             (tr.regex('"x" seconds remaining'), lambda m: int(m["x"]))]
    for rx, value in forms:
        m = rx.match(text)
        if m and all(g.isdigit() for g in m.groupdict().values()):
            return value(m)
    return None


def time_left(s, tr, ignore):
    """Presses T; the time left in seconds as said, and what was said."""
    s.key("t")
    (said,) = s.expect(re.compile("."), ignore=ignore)
    left = said_time_left(tr, said.text)
    if left is None:
        raise Failure("T said %r, not the time left" % said.text)
    return left, said


def position(s, tr, ignore):
    s.key("c")
    (said,) = s.expect(re.compile("."), ignore=ignore)
    m = tr.regex('"x" "y"').match(said.text)
    check(m is not None and m["x"].isdigit() and m["y"].isdigit(), "C said %r, not the coordinates" % said.text)
    return int(m["x"]), int(m["y"])


def start_game(s, tr):
    pressed = time.time() * 1000
    s.key("Return")
    (start,) = s.expect(tr(GAME_START), timeout=10)
    check(start.ms - pressed >= 1900, "the game began %.0f ms after Play, before the 2 s fade" % (start.ms - pressed))
    return start


FIRST_RUN_TITLE = "Welcome to Dunestomp!"


def first_run(s, *keys):
    """The first-run dialog of a new installation, after the update check and
    before the welcome, silent while it is open; `keys` are pressed in it."""
    s.wait_dialog(FIRST_RUN_TITLE)
    time.sleep(0.3)
    heard = [e.text for e in s.heard_since(0)]
    check(heard == list(UPDATE_CHECK), "heard %r before the first-run dialog closed" % heard)
    for key in keys:
        s.dialog_key(FIRST_RUN_TITLE, key)


def enter_game(s, new_installation=False):
    """From the start to a game in English, standing in its corner."""
    s.start()
    if new_installation:
        first_run(s, "Return")
    tr = s.translation("en")
    ignore = game_texts(tr)
    open_main_menu(s, tr)
    start = start_game(s, tr)
    check(position(s, tr, ignore) == (0, 0), "the game did not start in the corner")
    return tr, ignore, start


def leave_game(s, tr, ignore):
    """Escape, the confirm prompt, Yes: back in the main menu."""
    s.key("Escape")
    s.expect(tr("Do you really want to exit?"), tr("Yes"), ignore=ignore)
    s.key("Return")
    s.expect(tr("Back to main menu"), tr(MAIN_TITLE), tr("Play"), timeout=6, ignore=ignore)


def scenario_game_keys(s):
    tr, ignore, start = enter_game(s)
    figure(s.name, "processor time per second in a game", "%.2f %%" % (100 * s.cpu_share(3.0)))

    left, said = time_left(s, tr, ignore)
    # The game's clock starts as it loads its sounds, just before the start
    # message, and T says whole seconds, rounded down.
    played = (said.ms - start.ms) / 1000
    check(300 - played - 2 <= left <= 300 - played + 0.1,
          "%d s left %.1f s into a five-minute game" % (left, played))
    s.key("v")
    (score,) = s.expect(tr.regex('You smashed "x" camel asses'), ignore=ignore)

    down, up = s.hold("Right", 1.5)
    time.sleep(0.2)
    x, y = position(s, tr, ignore)
    check(x >= 5 and y == 0, "after holding Right for 1.5 s the player stands at %d %d" % (x, y))
    x2, _ = position(s, tr, ignore)
    check(x2 == x, "the player moved on without a key held: %d, then %d" % (x, x2))

    # The pause stops the clock.
    s.key("p")
    s.expect(tr("Paused"), ignore=ignore)
    paused, said = time_left(s, tr, ignore)
    time.sleep(1.5)
    again, said_again = time_left(s, tr, ignore)
    check(said_again.text == said.text,
          "the time left moved during the pause: %r, then %r" % (said.text, said_again.text))
    s.key("p")
    s.expect(tr("Unpaused"), ignore=ignore)

    for key, percent in (("Prior", 65), ("Next", 60), ("Next", 55)):
        s.key(key)
        s.expect(tr("Ambiente %d por cento" % percent), ignore=ignore)

    leave_game(s, tr, ignore)
    leave_from_main_menu(s)
    stored = s.settings()
    check(stored.get("ambient_volume") == 0.55, "config.dat holds ambient_volume %r" % stored.get("ambient_volume"))
    check(stored.get("music_volume") == 0.5, "config.dat holds music_volume %r" % stored.get("music_volume"))

    # The step sounds, found in what OpenAL played.
    steps = s.step_matches()
    check(0.7 * x <= len(steps) <= x + 1,
          "%d steps were taken but %d step sounds were found in the capture at %r" % (x, len(steps), steps))
    # OpenAL's device opens as the game loads its sounds, just before the
    # start message: capture time is close to time since that message.
    walk = ((down - start.ms) / 1000 - 0.3, (up - start.ms) / 1000 + 0.3)
    check(all(walk[0] <= t <= walk[1] for t in steps),
          "step sounds at %r, outside the walk from %.2f s to %.2f s" % (steps, *walk))


def scenario_volume_focus(s):
    """A volume stepped in a submenu or in a game is where the main menu's
    next volume key starts from."""
    s.start()
    tr = s.translation("en")
    ignore = game_texts(tr)
    open_main_menu(s, tr)
    open_learn_sounds(s, tr)
    s.key("Home")
    s.expect(tr("Musica 55 por cento"))
    s.key("Escape")
    s.expect(tr(MAIN_TITLE), tr("Play"))
    s.key("Home")
    (music,) = s.expect(re.compile("."))
    check(music.text == tr("Musica 60 por cento"),
          "Home back in the main menu said %r, not the step from the submenu's 55" % music.text)

    start_game(s, tr)
    for percent in (55, 50, 45):
        s.key("Next")
        s.expect(tr("Ambiente %d por cento" % percent), ignore=ignore)
    leave_game(s, tr, ignore)
    s.key("Prior")
    (sounds,) = s.expect(re.compile("."))
    check(sounds.text == tr("Ambiente 50 por cento"),
          "Page Up back in the main menu said %r, not the step from the game's 45" % sounds.text)
    leave_from_main_menu(s)
    stored = s.settings()
    check(stored.get("music_volume") == 0.6, "config.dat holds music_volume %r" % stored.get("music_volume"))
    check(stored.get("ambient_volume") == 0.5, "config.dat holds ambient_volume %r" % stored.get("ambient_volume"))


def first_start_writes(s):
    """A new installation (no config.dat): the first-run dialog confirmed,
    the main menu, Escape. The file is written once, with what the first
    start must store."""
    first = Session(s.opts, s.name + "_first_start", trace=True)
    ok = False
    try:
        first.start()
        first_run(first)
        confirmed = time.time()
        first.dialog_key(FIRST_RUN_TITLE, "Return")
        tr = first.translation("en")
        open_main_menu(first, tr)
        in_menu = time.time()
        leave_from_main_menu(first)
        stretches = [("from start to the first-run dialog's Enter", 0.0, confirmed),
                     ("from the first-run dialog's Enter to the main menu", confirmed, in_menu),
                     ("from the main menu to the end", in_menu, float("inf"))]
        writes = 0
        for what, since, until in stretches:
            r, w = first.config_calls(since=since, until=until)
            figure(s.name, "config.dat at a first start, %s" % what, "%d reads, %d writes" % (r, w))
            writes += w
        check(writes <= 1, "a first start to the main menu and out again wrote config.dat %d times" % writes)
        stored = first.settings()
        check(stored.get("language") == "en" and stored.get("player_name") == "Player",
              "after the first start config.dat holds %r" % stored)
        ok = True
    except Failure as e:
        raise Failure("at the first start: %s\n%s" % (e, first.report()))
    finally:
        first.close(keep=not ok)


def scenario_settings_writes(s):
    """What config.dat costs, counted from the program's system calls: the
    way to the main menu and out again writes nothing to a file that
    already holds the settings; a volume key writes once and reads at most
    once. A first start writes the new file once."""
    first_start_writes(s)
    s.start()
    tr = s.translation("en")
    open_main_menu(s, tr)
    pressed = time.time()
    s.key("Home")
    s.expect(tr("Musica 55 por cento"))
    said = time.time()
    leave_from_main_menu(s)
    reads, writes = s.config_calls(until=pressed)
    figure(s.name, "config.dat from start to the main menu", "%d reads, %d writes" % (reads, writes))
    check(writes == 0, "start to the main menu wrote config.dat %d times" % writes)
    key_reads, key_writes = s.config_calls(since=pressed, until=said)
    figure(s.name, "config.dat for one volume key", "%d reads, %d writes" % (key_reads, key_writes))
    check(key_writes == 1 and key_reads <= 1,
          "one volume key read config.dat %d times and wrote it %d times" % (key_reads, key_writes))
    reads, writes = s.config_calls(since=said)
    figure(s.name, "config.dat from the main menu to the end", "%d reads, %d writes" % (reads, writes))
    check(writes == 0, "Escape wrote config.dat %d times" % writes)
    check(s.settings().get("music_volume") == 0.55, "config.dat holds %r" % s.settings())


def scenario_window_close(s):
    tr, ignore, _ = enter_game(s)
    time.sleep(0.5)
    s.close_window()
    rc = s.wait_exit()
    check(rc == 0, "exit status %s after the window was closed, not 0" % rc)
    after = [e.text for e in s.settle(quiet=0.2) if e.text not in ignore]
    check(after == [], "said after the window was closed: %r" % after)
    check(s.log() == [s.start_line], "log lines %r" % s.log())
    settings_unchanged(s)


def scenario_portuguese(s):
    s.start()
    tr = s.translation("pt")
    _, title, first = open_main_menu(s, tr)
    check(title.text != MAIN_TITLE, "the Portuguese file gives the English title message")
    s.key("Down")
    s.expect(tr("Learn Sounds"))
    leave_from_main_menu(s)
    settings_unchanged(s)


def scenario_damaged_config(s):
    # Back to the defaults, so no language: the first-run dialog, confirmed.
    tr, ignore, _ = enter_game(s, new_installation=True)
    leave_game(s, tr, ignore)
    leave_from_main_menu(s)
    errors = [l for l in s.stdout_lines() if l.startswith("Error loading data")]
    check(len(errors) == 1, "%d \"Error loading data\" lines: %r" % (len(errors), errors))
    stored, defaults = s.settings(), dict(s.defaults(), language="en", player_name="Player")
    check(stored == defaults, "config.dat holds %r, not the defaults with English %r" % (stored, defaults))


def scenario_first_run_portuguese(s):
    """A new installation: Portuguese chosen in the first-run dialog, and
    from then on the program speaks Portuguese."""
    s.start()
    first_run(s, "Down", "Return")
    tr = s.translation("pt")
    _, title, _ = open_main_menu(s, tr)
    check(title.text != MAIN_TITLE, "the main menu speaks English after Portuguese was chosen")
    open_learn_sounds(s, tr)
    s.key("Escape")
    s.expect(tr(MAIN_TITLE), tr("Play"))
    leave_from_main_menu(s)
    stored = s.settings()
    want = {"language": "pt", "walk_mode": "classic", "play_logo": True, "confirm_exit": True,
            "player_name": "Player"}
    check({k: stored.get(k) for k in want} == want, "config.dat holds %r" % stored)


def scenario_settings_name(s):
    """The change of name from the settings menu: the dialog opens over the
    game's window, the typed name is taken, and the menu goes on."""
    s.start()
    tr = s.translation("en")
    open_main_menu(s, tr)
    at = MAIN_ITEMS.index("Settings")
    for item in MAIN_ITEMS[1:at + 1]:
        s.key("Down")
        s.expect(tr(item))
    s.key("Return")
    s.expect(tr("Settings. Use arrows to select an option and press enter to confirm."), tr("Change Your Name"))
    s.key("Return")
    s.dialog_key("Change Player Name", "ctrl+a")
    r = s.xdotool("type", "--delay", "20", "  Sand Walker ")
    check(r.returncode == 0, "xdotool type failed: %s" % r.stderr.strip())
    s.dialog_key("Change Player Name", "Return")
    s.expect(tr("Your name has been changed to sand walker"),
             tr("Settings. Use arrows to select an option and press enter to confirm."), tr("Change Your Name"))
    s.key("Escape")
    s.expect(tr(MAIN_TITLE), tr("Play"))
    leave_from_main_menu(s)
    check(s.settings().get("player_name") == "Sand Walker", "config.dat holds %r" % s.settings().get("player_name"))


def scenario_first_run_escape(s):
    """Escape in the first-run dialog: the program ends with status 0, says
    nothing and logs nothing but its start."""
    s.start()
    first_run(s, "Escape")
    rc = s.wait_exit()
    check(rc == 0, "exit status %s after Escape in the first-run dialog, not 0" % rc)
    heard = [e.text for e in s.settle(quiet=0.2)]
    check(heard == list(UPDATE_CHECK), "heard %r: more than the update check" % heard)
    check(s.log() == [s.start_line], "log lines %r" % s.log())
    check(s.settings().get("language") is None, "a language was stored: %r" % s.settings())


def scenario_broken_sound(s):
    """A game sound that cannot be loaded: an error nothing handles."""
    os.remove(os.path.join(s.app, "sounds", "wolfattack.ogg"))
    s.start()
    tr = s.translation("en")
    open_main_menu(s, tr)
    s.key("Return")
    rc = s.wait_exit(timeout=10)
    check(rc != 0, "exit status 0 after a game sound could not be loaded")
    check(s.log() == [s.start_line, ("ERROR", "Unhandled error in main loop")], "log lines %r" % s.log())
    check(any("wolfattack.ogg" in l for l in s.stderr_lines()),
          "the error's details do not follow its log line: %r" % s.stderr_lines())
    heard = [e.text for e in s.settle(quiet=0.2)]
    check(GOODBYE not in heard, "the goodbye was said after an unhandled error: %r" % heard)
    settings_unchanged(s)


def scenario_no_logo(s):
    s.start()
    tr = s.translation("en")
    w, title, _ = open_main_menu(s, tr)
    check(title.ms - w.ms < 1000, "the main menu came %d ms after the welcome" % (title.ms - w.ms))
    leave_from_main_menu(s)
    check(LOGO_PLAYING not in s.stdout_lines(), "the logo played with play_logo off")
    settings_unchanged(s)


def scenario_local_site(s):
    """As run.sh plays it: the site its script starts answers the update
    check with the built version, so a new player hears that all is well."""
    site = LocalSite(s).start_with_script(version=s.opts.version)
    try:
        s.start()
        s.expect("Checking for updates", "No updates available. You can proceed", timeout=10)
        tr = s.translation("en")
        s.expect(WELCOME, tr(MAIN_TITLE), tr("Play"), timeout=15)
        leave_from_main_menu(s)
    finally:
        site.stop()


def scenario_missing_library(s):
    """Windows: a library missing from _internal is said in a message box."""
    if not s.wine:
        raise Skip("the launcher's message box is the Windows program's")
    os.remove(os.path.join(s.app, "_internal", "SDL2.dll"))
    s.start()
    deadline = time.time() + 20
    box = None
    while box is None and time.time() < deadline:
        s.check_running()
        ids = s.xdotool("search", "--name", "^Dunestomp$").stdout.split()
        box = ids[0] if ids else None
        time.sleep(0.1)
    check(box is not None, "no message box named Dunestomp came up")
    said = "\n".join(s.stderr_lines())
    check("Dunestomp cannot start" in said and "Dunestomp.dll" in said,
          "standard error does not say why the program cannot start: %r" % said)
    s.xdotool("windowfocus", "--sync", box, "key", "--window", box, "Return")
    rc = s.wait_exit(timeout=10)
    check(rc != 0, "exit status 0 though the program could not start")
    check(s.log() == [], "log lines %r from a program that never started" % s.log())
    check(s.heard_since(0) == [], "speech from a program that never started")


# ---- A voice service that stops answering -----------------------------------

# Its name, its priority, SPEAK and the end of the text: the first text (the
# update check's) gets through, and the next speech output's first command
# is never answered.
ANSWERS_FOR_ONE_TEXT = 4


def ended_ordinarily_within(s, cause, since, limit):
    """The program ends at most `limit` seconds after `since`, as an ordinary
    ending does: status 0 and the start and closing log lines."""
    rc = s.wait_exit(timeout=limit + 4)
    took = time.time() - since
    figure(s.name, "%s to exit" % cause, "%.2f s" % took)
    check(rc == 0, "exit status %s after %s, not 0" % (rc, cause))
    check(took <= limit, "the program ended %.2f s after %s, not within %.1f s" % (took, cause, limit))
    check(s.log() == [s.start_line, CLOSED_LINE], "log lines %r" % s.log())


def hung_after_first_text(s):
    s.start()
    deadline = time.time() + 10
    while not s.voice_texts():
        s.check_running()
        check(time.time() < deadline, "the voice service was never given a text")
        time.sleep(0.05)
    # The welcome, the main menu's title and its first item now wait behind
    # a voice that never answers.
    time.sleep(1.0)


def scenario_hung_voice(s):
    hung_after_first_text(s)
    tr = s.translation("en")
    # The menus still answer keys: each volume step is stored at once...
    s.key("Home")
    s.key("Home")
    time.sleep(0.3)
    volume = s.settings().get("music_volume")
    check(volume == 0.6, "two Home presses with a hung voice left music_volume at %r" % volume)
    # ...and a screen reader started now is used within half a second.
    s.start_screen_reader()
    time.sleep(0.7)
    s.key("Down")
    s.expect(tr("Learn Sounds"), timeout=3)
    s.stop_screen_reader()
    time.sleep(0.2)

    # Escape: the 2 s music fade, then the goodbye goes to the hung voice,
    # whose wait gives up at once: the service has not answered for longer
    # than the wait's 2 s limit already.
    pressed = time.time()
    s.key("Escape")
    ended_ordinarily_within(s, "Escape with a hung voice service", pressed, 4.0)
    check(GOODBYE not in s.voice_texts(), "the hung voice service took the goodbye")


def scenario_hung_voice_stop(s):
    hung_after_first_text(s)
    ended_ordinarily_within(s, "SIGTERM with a hung voice service", s.signal(signal.SIGTERM), 2.0)


# ---- Stopped from outside ----------------------------------------------------

def stopped(s, sig=signal.SIGTERM):
    """Sends `sig` and checks the ending: within about a second, status 0,
    the log lines of an ordinary ending, no goodbye."""
    mark = len(s.heard_since(0))
    ended_ordinarily_within(s, signal.Signals(sig).name, s.signal(sig), 1.5)
    heard = [e.text for e in s.heard_since(mark)]
    check(GOODBYE not in heard, "the goodbye was said after a stop signal: %r" % heard)
    settings_unchanged(s)


def scenario_stop_in_logo(s):
    s.start()
    welcome_figure(s)
    time.sleep(1.0)
    check(LOGO_PLAYING in s.stdout_lines(), "the logo is not playing")
    stopped(s)


def scenario_stop_in_menu(s):
    s.start()
    open_main_menu(s, s.translation("en"))
    stopped(s, signal.SIGINT)


def scenario_stop_in_demonstration(s):
    s.start()
    tr = s.translation("en")
    open_main_menu(s, tr)
    open_learn_sounds(s, tr)
    s.key("Return")
    s.expect(tr(CAMEL_DEMO))
    stopped(s)


def scenario_stop_in_dialog(s):
    """A stop signal while the first-run dialog is open: the dialog closes
    as its Escape would, and the program ends at once, status 0, nothing
    stored and nothing said."""
    s.start()
    first_run(s)
    since = s.signal(signal.SIGTERM)
    rc = s.wait_exit(timeout=6)
    took = time.time() - since
    figure(s.name, "SIGTERM in the first-run dialog to exit", "%.2f s" % took)
    check(rc == 0, "exit status %s after SIGTERM in the first-run dialog, not 0" % rc)
    check(took <= 1.5, "the program ended %.2f s after SIGTERM in the first-run dialog" % took)
    heard = [e.text for e in s.settle(quiet=0.2)]
    check(heard == list(UPDATE_CHECK), "heard %r: more than the update check" % heard)
    check(s.log() == [s.start_line], "log lines %r" % s.log())
    check(s.settings().get("language") is None, "a language was stored: %r" % s.settings())


def scenario_stop_in_game(s):
    enter_game(s)
    time.sleep(0.5)
    stopped(s)


# ---- Settings files that do not read -----------------------------------------

def config_path(s):
    return os.path.join(s.app, "config.dat")


def starts_and_ends(s, once=True):
    """The program starts as a new installation (its settings are the
    defaults: the first-run dialog, English chosen), says its welcome and its
    main menu, and leaves; the first "Error loading data" line comes back. A
    damaged file is read once (the defaults then take its place); an
    unreadable one stays, so every store instance says so."""
    s.start()
    first_run(s, "Return")
    open_main_menu(s, s.translation("en"))
    leave_from_main_menu(s)
    loading = [l for l in s.stdout_lines() if l.startswith("Error loading data: ")]
    check(loading and (len(loading) == 1 or not once) and len(set(loading)) == 1,
          "\"Error loading data\" lines: %r" % loading)
    return loading[0]


def damaged_is_kept(s, original):
    line = starts_and_ends(s)
    check("kept as config.dat.damaged" in line, "the line does not say where the file went: %r" % line)
    with open(config_path(s) + ".damaged", "rb") as f:
        kept = f.read()
    check(kept == original, "config.dat.damaged holds %d bytes, not the %d of the file" % (len(kept), len(original)))
    check(s.settings().get("language") == "en", "config.dat does not hold the first-run choice")


def write_config(s, data):
    with open(config_path(s), "wb") as f:
        f.write(data)
    return data


def scenario_config_nested(s):
    deep = b'{"language": "en", "a": ' + b"[" * 100000 + b"]" * 100000 + b"}"
    damaged_is_kept(s, write_config(s, s.sealed(deep)))


def scenario_config_truncated(s):
    token = s.sealed(b'{"language": "pt", "player_name": "Ana"}')
    damaged_is_kept(s, write_config(s, token[:len(token) // 2]))


def scenario_config_random(s):
    damaged_is_kept(s, write_config(s, os.urandom(300)))


def scenario_config_folder(s):
    os.mkdir(config_path(s))
    with open(os.path.join(config_path(s), "inside"), "w") as f:
        f.write("kept")
    line = starts_and_ends(s, once=False)
    check("Is a directory" in line, "the line does not give the reason: %r" % line)
    check(any(l.startswith("Error saving data: ") for l in s.stdout_lines()), "no \"Error saving data\" line")
    with open(os.path.join(config_path(s), "inside")) as f:
        check(f.read() == "kept", "the folder's content changed")


def scenario_config_unreadable(s):
    # Root's file, closed to others; the program runs as nobody in a folder
    # it may write, so only the rule keeps a rename from replacing the file.
    original = write_config(s, s.sealed(b'{"language": "pt"}'))
    os.chmod(config_path(s), 0o600)
    line = starts_and_ends(s, once=False)
    check("Permission denied" in line, "the line does not give the reason: %r" % line)
    check(any(l.startswith("Error saving data: ") for l in s.stdout_lines()), "no \"Error saving data\" line")
    st = os.stat(config_path(s))
    check(st.st_uid == 0 and stat.S_IMODE(st.st_mode) == 0o600, "config.dat changed hands or mode")
    with open(config_path(s), "rb") as f:
        check(f.read() == original, "config.dat changed")
    check(not os.path.exists(config_path(s) + ".damaged"), "an unreadable file was taken for damaged")


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
SPEED = 10
QUEUED = "Connection error: score saved locally and will be synchronized later."
NO_SCORE = "Score must be greater than zero."
# What chance does to the time left, in seconds, as the game says it.
TIME_CHANGES = {"You stepped on a wolf. Lost 15 seconds of game time!": -15,
                "You just gained an extra 30 seconds of game time!": 30,
                "For some reason, you lose 30 seconds of game time.": -30}
# An arrow that comes after the game's last frame waits for the score
# prompt (or the main menu) and moves its selection. So none goes down
# closer to the soonest end than the most a step can take off the time (a
# wolf, an item) and the wall seconds an arrow may take to reach the game
# on a busy machine (ten times the slowest seen).
ARROW_MARGIN = -min(TIME_CHANGES.values()) / SPEED + 1.0
FIELD_EDGE = 100
STEP_SECONDS = 0.15
# Below the display's key repeat delay (660 ms), whose repeats drop steps.
MAX_HOLD = 0.4
GAMES_FOR_A_SCORE = 8


class GameOver(Exception):
    def __init__(self, camels):
        super().__init__(camels)
        self.camels = camels


def sweep_until_over(s, tr):
    """Walks the field row by row until the time runs out; the camels
    smashed, or None when a wolf took the last seconds (no prompt then).
    Each row begins with T: it tells when the game can end at the soonest
    (the time it says, at most a second short, counts from the press on a
    clock running SPEED times as fast, and every change of it is said). C
    tells where each walk got to, so that the holds walk the row without
    pushing against its edge, however many steps a busy machine drops."""
    over = tr.regex('Time is over! You smashed "x" camel asses!')
    wolf_end = tr("Time is over!")
    at = tr.regex('"x" "y"')
    changes = {tr(text): seconds for text, seconds in TIME_CHANGES.items()}
    limit = time.time() + 400 / SPEED
    soonest_end = None  # wall time

    def take(answer):
        """Goes through what was said since the last look: the end raises
        GameOver, a change of the time left moves the soonest end; what
        `answer` makes of the first text it accepts comes back."""
        nonlocal soonest_end
        for e in s.heard_since(s.cursor):
            s.cursor += 1
            m = over.match(e.text)
            if m or e.text == wolf_end:
                raise GameOver(int(m["x"]) if m else None)
            if e.text in changes and soonest_end is not None:
                soonest_end += changes[e.text] / SPEED
            elif (value := answer(e.text)) is not None:
                return value
        return None

    def listen(answer):
        """Waits for a text that `answer` accepts (see take)."""
        while (value := take(answer)) is None:
            if time.time() > limit:
                raise Failure("the game did not end within %.0f s" % (limit - started))
            time.sleep(0.02)
        return value

    def position(text):
        """The x in an answer to C."""
        m = at.match(text)
        return int(m["x"]) if m and m["x"].isdigit() and m["y"].isdigit() else None

    def room():
        """Wall seconds left for holding an arrow."""
        return soonest_end - ARROW_MARGIN - time.time()

    def hold(key, seconds):
        """Holds an arrow unless the game may end before it arrives; how
        long it was down (wall seconds)."""
        take(lambda text: None)
        left = room()
        if left <= 0:
            listen(lambda text: None)  # too near the end for another arrow
        down, up = s.hold(key, min(seconds, left))
        return (up - down) / 1000

    def walk(x, edge, key):
        """Walks from `x` along the row to `edge`, in holds short of the
        display's key repeat; where it got to. Learns the walking rate."""
        nonlocal rate
        for _ in range(3):
            if abs(edge - x) <= 2:
                break
            planned = 1.05 * abs(edge - x) / rate
            holds = math.ceil(planned / MAX_HOLD)
            held = sum(hold(key, planned / holds) for _ in range(holds))
            s.key("c")
            before, x = x, listen(position)
            if x != before:
                # At the edge it may have walked faster than it shows.
                walked = abs(x - before) / held
                rate = max(rate / 2, min(rate * 2, walked if x != edge else max(rate, walked)))
        return x

    started = time.time()
    # Cells a second of holding walks, learnt as it goes: a busy machine
    # drops steps.
    rate = SPEED / STEP_SECONDS
    try:
        s.key("c")
        x = listen(position)
        for row in itertools.count():
            pressed = time.time()
            s.key("t")
            soonest_end = pressed + listen(lambda text: said_time_left(tr, text)) / SPEED
            limit = max(limit, soonest_end + 10)
            x = walk(x, *((FIELD_EDGE, "Right") if row % 2 == 0 else (0, "Left")))
            hold("Up", 0.02)
    except GameOver as end:
        return end.camels


def play_until_scored(s, tr):
    """Plays games until one ends with a camel and its score is sent; the
    camels of that game and when the score went (wall time). A game without
    one is answered by the message for a zero score; a wolf end has no
    prompt."""
    # About one game in four finds no camel on the rows it walks.
    for _ in range(GAMES_FOR_A_SCORE):
        s.key("Return")
        s.expect(tr(GAME_START), timeout=10)
        camels = sweep_until_over(s, tr)
        if camels is None:
            s.expect(tr(MAIN_TITLE), tr("Play"), timeout=10, ignore=CHANCE_EVENTS)
            continue
        s.expect(tr("You smashed %d camel asses! Do you want to submit your score to the leaderboard?" % camels),
                 tr("Yes, submit my score"), timeout=10)
        sent = time.time()
        s.key("Return")
        if camels > 0:
            return camels, sent
        s.expect(tr(NO_SCORE), timeout=10)
        s.key("Return")
        s.expect(tr(MAIN_TITLE), tr("Play"), timeout=10)
    raise Failure("%d games in a row without a camel" % GAMES_FOR_A_SCORE)


def queue_files(s):
    internal = os.path.join(s.app, "_internal")
    out = []
    for name in ("ranking_cache.json", "ranking_local.json"):
        path = os.path.join(internal, name)
        out.append(json.load(open(path, encoding="utf-8")) if os.path.exists(path) else None)
    return out


def owner_only(s):
    """config.dat and both queue files are the owner's alone (Linux)."""
    if s.wine:
        return
    internal = os.path.join(s.app, "_internal")
    paths = [os.path.join(s.app, "config.dat")] + [os.path.join(internal, n)
                                                   for n in ("ranking_cache.json", "ranking_local.json")]
    modes = {os.path.basename(p): oct(os.stat(p).st_mode & 0o777) for p in paths}
    check(set(modes.values()) == {"0o600"}, "file modes %r, not 0600" % modes)


def scenario_road_of_a_game(s):
    """Two games played to their end and sent: the first while the site is
    down (kept offline), the second with the site back, which then holds both.
    The program runs ten times faster than the wall clock (libfaketime), so
    each five-minute game takes half a minute; nothing in it is changed."""
    if s.wine:
        raise Skip("libfaketime cannot speed up a program under Wine")
    site = LocalSite(s)
    check(os.path.exists(FAKETIME), "libfaketime is missing (tools/install-deps.sh installs it)")
    check(os.path.exists(s.opts.ppoll_speed), "the ppoll_speed library is not built")
    site.start_with_script()
    site.stop()
    s.extra_env.update(LD_PRELOAD="%s %s" % (s.opts.ppoll_speed, FAKETIME), FAKETIME="+0 x%d" % SPEED)
    # Half an hour of capture a second would only fill the disk.
    with open(os.path.join(s.tmp, "alsoft.conf"), "w") as f:
        f.write("[general]\ndrivers = null\n")
    s.start()
    tr = s.translation("en")
    open_main_menu(s, tr)

    first, sent = play_until_scored(s, tr)
    s.expect(tr(QUEUED), timeout=30, ignore=CHANCE_EVENTS)
    # Its requests run on the sped-up clock: their time limits are SPEED times shorter.
    figure(s.name, "score sent to its answer, site down (wall)", "%.0f ms" % (1000 * (time.time() - sent)))
    kept = {"name": "Tester", "score": first, "club_name": ""}
    check(queue_files(s) == [[kept], [kept]], "the queue files hold %r" % queue_files(s))
    owner_only(s)
    s.key("Return")
    s.expect(tr(MAIN_TITLE), tr("Play"), timeout=10)

    site.serve_again()
    second, sent = play_until_scored(s, tr)
    # The queued score goes first and takes the lead; a tie keeps the earlier ahead.
    place = 1 if second > first else 2
    told = ("Congratulations! You are the player who stepped on the most camel asses in 5 minutes!" if place == 1
            else "You posted your score! You are in position: %d" % place)
    s.expect(tr(told), timeout=30, ignore=CHANCE_EVENTS)
    figure(s.name, "score sent to its answer, site up (wall)", "%.0f ms" % (1000 * (time.time() - sent)))
    board = site.leaderboard()
    want = sorted([first, second], reverse=True)
    check(board.get("success") is True and [e["score"] for e in board["leaderboard"]] == want
          and all(e["name"] == "Tester" for e in board["leaderboard"]), "the site holds %r" % board)
    check(queue_files(s) == [None, None], "the queue files are left: %r" % queue_files(s))
    figure(s.name, "camels in the two games", "%d, %d" % (first, second))

    s.key("Return")
    s.expect(tr(MAIN_TITLE), tr("Play"), timeout=10)
    s.key("Escape")
    s.expect(GOODBYE, timeout=10)
    rc = s.wait_exit()
    check(rc == 0, "exit status %s, not 0" % rc)
    site.stop()


# The leaderboard's bound against a site that never finishes: the session's
# whole-request limit (twice its 5 s wait), then curl's 5 s, with some slack.
TRICKLE_BOUND = 18.0


def to_leaderboard_item(s, tr):
    """From the main menu's first item down to "View online leaderboard"."""
    s.key("Down")
    s.expect(tr("Learn Sounds"))
    s.key("Down")
    s.expect(tr("View online leaderboard"))


def scenario_trickling_site(s):
    """The leaderboard against a site that sends a byte every 2 s: after a
    second the player hears "Connecting", and the answer (a connection error,
    as nothing waits offline) comes within its bound; Escape during the wait
    returns to the main menu; SIGTERM during the wait ends the program."""
    site = TrickleSite(s)
    try:
        s.start()
        tr = s.translation("en")
        open_main_menu(s, tr)
        to_leaderboard_item(s, tr)

        asked = time.time()
        s.key("Return")
        (connecting,) = s.expect(tr("Connecting"), timeout=5)
        check(connecting.ms / 1000 - asked >= 0.9, "\"Connecting\" came before a second of waiting")
        (answer,) = s.expect(re.compile("^" + re.escape(tr("Connection error: ").strip())), timeout=TRICKLE_BOUND + 5)
        took = answer.ms / 1000 - asked
        figure(s.name, "leaderboard asked to its answer, trickling site (wall)", "%.1f s" % took)
        check(took <= TRICKLE_BOUND, "the answer came %.1f s after the request, not within %.0f s"
              % (took, TRICKLE_BOUND))
        s.key("Return")
        s.expect(tr(MAIN_TITLE), tr("Play"), timeout=10)

        to_leaderboard_item(s, tr)
        s.key("Return")
        s.expect(tr("Connecting"), timeout=5)
        pressed = time.time()
        s.key("Escape")
        (title, _) = s.expect(tr(MAIN_TITLE), tr("Play"), timeout=5)
        figure(s.name, "Escape in the wait to the menu", "%.2f s" % (title.ms / 1000 - pressed))

        to_leaderboard_item(s, tr)
        s.key("Return")
        s.expect(tr("Connecting"), timeout=5)
        ended_ordinarily_within(s, "SIGTERM while waiting for the site", s.signal(signal.SIGTERM), 2.0)
    finally:
        site.close()


def scenario_update(s):
    """A newer version on the site: offered with its sound, downloaded with
    spoken progress, verified and handed over; the program ends at once with
    status 0, and the updater program installs the package and starts the
    new game in the program's folder."""
    new = os.path.join(s.tmp, "new-program")
    ran = os.path.join(s.tmp, "new-game-ran.txt")
    os.makedirs(os.path.join(new, "sounds"))
    exe = ".exe" if s.wine else ""
    if s.wine:
        # The test child, started bare, records its folder where DS_CHILD_RECORD says.
        shutil.copy(s.opts.test_child, os.path.join(new, "Dunestomp.exe"))
        s.extra_env["DS_CHILD_RECORD"] = s.host(ran)
    else:
        with open(os.path.join(new, "Dunestomp"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s %%s\\n' \"$PWD\" \"$#\" > '%s.tmp' && mv '%s.tmp' '%s'\n"
                    % (ran, ran, ran))
        os.chmod(os.path.join(new, "Dunestomp"), 0o755)
    with open(os.path.join(new, "sounds", "new.ogg"), "wb") as f:
        f.write(os.urandom(200 * 1024))  # some 25 pieces: several progress reports
    site = UpdateSite(s, new, "1.2.0")
    try:
        s.start()
        offer = "A new update is available! Press Enter to download now or Escape to cancel"
        finished = "Update finished! Press Enter to restart the game"
        _, available, shown = s.expect("Checking for updates",
                                       "A new update is available. Press Enter to download now to your computer",
                                       offer, timeout=20)
        sound = ogg_seconds(os.path.join(s.app, "sounds", "update.ogg"))
        check(shown.ms - available.ms >= (sound - 0.3) * 1000,
              "the dialog came %.0f ms after the offer, before the %.1f s sound was over"
              % (shown.ms - available.ms, sound))
        s.key("Return")
        # Pieces of up to 8192 bytes: each report at least 10 above the last.
        reports = []
        while True:
            (e,) = s.expect(re.compile(r"^(\d+) percent downloaded$|^Download completed$"), timeout=30)
            if e.text == "Download completed":
                break
            reports.append(int(e.text.split()[0]))
        check(len(reports) >= 5 and reports[-1] >= 90 and reports[0] >= 10 and
              all(b >= a + 10 for a, b in zip(reports, reports[1:])), "progress reports %r" % reports)
        s.expect(finished, finished, timeout=10)
        pressed = time.time()
        s.key("Return")
        rc = s.wait_exit(timeout=5)
        check(rc == 0, "exit status %s after the hand-over, not 0" % rc)
        check(time.time() - pressed < 3, "the program took %.1f s to end" % (time.time() - pressed))
        check(s.log() == [s.start_line], "log lines %r" % s.log())
        check(GOODBYE not in [e.text for e in s.heard_since(0)], "the goodbye was spoken at the hand-over")

        deadline = time.time() + 15
        while not os.path.exists(ran) and time.time() < deadline:
            time.sleep(0.05)
        check(os.path.exists(ran), "the updater did not start the new game")
        with open(ran) as f:
            check(f.read() == "%s 0\n" % s.host(os.path.realpath(s.app)), "the new game ran elsewhere or with arguments")
        with open(os.path.join(s.app, "sounds", "new.ogg"), "rb") as a, \
                open(os.path.join(new, "sounds", "new.ogg"), "rb") as b:
            check(a.read() == b.read(), "the package's files were not installed")
        for gone in ("Dunestomp1" + exe, "update_package.zip"):
            check(not os.path.exists(os.path.join(s.app, gone)), "%s is still in the folder" % gone)
    finally:
        site.close()


def scenario_update_kills(s):
    """Kill -9 of the game and of the updater at every step of a real
    update; each next start of the game runs the old game or the new one."""
    tr = s.translation("en")
    update_kills.scenario(s, [WELCOME, tr(MAIN_TITLE), tr("Play")], figure)


def scenario_publish_keeps_settings(s):
    """Publishing as tools/PUBLISHING.md says: the tool run on the program
    folder as the build laid it out, with the players' settings key passed
    to it; an update built under another key is refused. The package, put in
    place by the updater over a folder whose config.dat the old game's key
    sealed, gives a game that reads it whole: name, language and volumes."""
    if not s.opts.settings_key_file:
        raise Skip("the build's settings key file is not given")
    publisher = os.path.join(s.tmp, "publisher")
    release = os.path.join(publisher, "game")
    shutil.copytree(s.opts.program_dir, release, symlinks=True)
    for name in NOT_SHIPPED:
        if os.path.exists(os.path.join(release, name)):
            os.remove(os.path.join(release, name))
    pub, sec = os.path.join(publisher, "update.pub"), os.path.join(publisher, "update.key")
    UpdateSite._run("minisign", "-G", "-W", "-p", pub, "-s", sec)
    tool = os.path.join(s.opts.source_dir, "tools", "make-update-package.sh")
    out = os.path.join(publisher, "update")
    other = os.path.join(publisher, "other-settings-key.txt")
    with open(other, "w") as f:
        f.write(base64.urlsafe_b64encode(os.urandom(32)).decode() + "\n")
    refused = subprocess.run([tool, "--settings-key", other, release, s.opts.version, out, sec],
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    check(refused.returncode != 0 and "another settings key" in refused.stderr,
          "a build under another settings key was not refused: %r" % refused.stderr)
    check(not os.path.exists(os.path.join(out, "version.txt")), "the refused update wrote its version file")
    UpdateSite._run(tool, "--settings-key", s.opts.settings_key_file, release, s.opts.version, out, sec)

    s.start_services()
    shutil.copy(os.path.join(out, "update_package.zip"), s.app)
    # Nothing of ours for the game it starts to hold open: the run would wait for that game's end.
    updater = subprocess.run([os.path.join(s.app, "update")], cwd=s.app, env=s.program_env(), timeout=60,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(updater.returncode == 0, "the updater ended with status %s" % updater.returncode)
    # It started the game; this scenario starts it itself, to hear it from the start.
    update_kills.end_all_in(s.app)
    check(not os.path.exists(os.path.join(s.app, "update_package.zip")), "the package was not installed")
    s.cursor = len(s.heard_since(0))
    s.start()
    tr = s.translation("pt")
    _, title, _ = open_main_menu(s, tr)
    check(title.text != MAIN_TITLE, "the updated game speaks English: it did not read the player's language")
    check(not os.path.exists(config_path(s) + ".damaged"), "the updated game found config.dat damaged")
    settings_unchanged(s)


SCENARIOS = {
    "menu_walk": (scenario_menu_walk, {"language": "en", "play_logo": True}, None),
    "game_keys": (scenario_game_keys, dict(EN, confirm_exit=True, walk_mode="classic", ambient_volume=0.6), None),
    "window_close": (scenario_window_close, EN, None),
    "settings_writes": (scenario_settings_writes, dict(EN, music_volume=0.5), None, dict(trace=True)),
    "volume_focus": (scenario_volume_focus, dict(EN, confirm_exit=True, music_volume=0.5, ambient_volume=0.6), None),
    "portuguese": (scenario_portuguese, {"language": "pt", "play_logo": False}, None),
    "damaged_config": (scenario_damaged_config, None, b"gAAAAABthis-is-no-token-of-ours=="),
    "no_logo": (scenario_no_logo, EN, None),
    "local_site": (scenario_local_site, EN, None),
    "broken_sound": (scenario_broken_sound, EN, None),
    "missing_library": (scenario_missing_library, EN, None),
    "update": (scenario_update, EN, None),
    "update_kills": (scenario_update_kills, EN, None),
    "publish_keeps_settings": (scenario_publish_keeps_settings,
                               {"language": "pt", "play_logo": False, "player_name": "Sand Walker",
                                "music_volume": 0.3, "ambient_volume": 0.7}, None),
    "trickling_site": (scenario_trickling_site, EN, None),
    "road_of_a_game": (scenario_road_of_a_game, dict(EN, player_name="Tester", walk_mode="classic"), None),
    "first_run_portuguese": (scenario_first_run_portuguese, None, None),
    "first_run_escape": (scenario_first_run_escape, None, None),
    "settings_name": (scenario_settings_name, EN, None),
    "hung_voice": (scenario_hung_voice, EN, None,
                   dict(voice_answers=ANSWERS_FOR_ONE_TEXT, screen_reader=False)),
    "hung_voice_stop": (scenario_hung_voice_stop, EN, None,
                        dict(voice_answers=ANSWERS_FOR_ONE_TEXT, screen_reader=False)),
    "stop_in_logo": (scenario_stop_in_logo, {"language": "en", "play_logo": True}, None),
    "stop_in_menu": (scenario_stop_in_menu, EN, None),
    "stop_in_demonstration": (scenario_stop_in_demonstration, EN, None),
    "stop_in_game": (scenario_stop_in_game, EN, None),
    "stop_in_dialog": (scenario_stop_in_dialog, None, None),
    "config_nested": (scenario_config_nested, None, None),
    "config_folder": (scenario_config_folder, None, None),
    "config_unreadable": (scenario_config_unreadable, None, None, dict(user="nobody")),
    "config_truncated": (scenario_config_truncated, None, None),
    "config_random": (scenario_config_random, None, None),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    for name in ("source-dir", "program-dir", "screen-reader", "close-window", "config-tool", "wave-probe",
                 "version"):
        ap.add_argument("--" + name, required=True)
    # The stand-in voice service (Linux; under Wine the voice is SAPI's).
    ap.add_argument("--speechd", default="")
    # The Windows program under Wine: the wrapper that runs it, and the test
    # child that stands in for the screen reader's process.
    ap.add_argument("--wine")
    ap.add_argument("--test-child")
    ap.add_argument("--site", default="", help="the reference site program, when it is built")
    # The build's settings key, which the publishing scenario passes to the tool.
    ap.add_argument("--settings-key-file", default="")
    # Preloaded with libfaketime (Linux): tests/e2e/ppoll_speed.c.
    ap.add_argument("--ppoll-speed", default="")
    opts = ap.parse_args()

    run, settings, raw, *rest = SCENARIOS[opts.scenario]
    s = Session(opts, opts.scenario, settings=settings, raw_config=raw, **(rest[0] if rest else {}))
    began = time.time()
    ok = False
    skipped = False
    try:
        run(s)
        ok = True
    except Skip as e:
        skipped = True
        print("skipped: %s" % e)
        return 77
    except Failure as e:
        print("FAILED: %s\n%s" % (e, s.report()))
    finally:
        if s.proc is not None and s.vm_hwm_kb:
            figure(s.name, "peak memory (VmHWM)", "%.1f MB" % (s.vm_hwm_kb / 1024))
        if s.proc is not None and s.proc.poll() is not None:
            for line in s.stderr_lines():
                if not LOG_LINE.match(line):
                    print("note: standard error also holds: %s" % line)
        s.close(keep=not (ok or skipped))
    print("%s: %s in %.1f s" % (opts.scenario, "passed" if ok else "failed", time.time() - began))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
