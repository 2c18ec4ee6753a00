#!/usr/bin/env python3
"""Check the three manuals in data/help.

Each must be well-formed HTML5 (a doctype, every element closed in order),
carry its language in <html lang>, hold a title and one h1, skip no heading
level, show no image, and name in <kbd> every key the game and menus handle.
Exit status 1 on any failure.
"""

import os
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
        "meta", "source", "track", "wbr"}
# Every key the game and the menus handle; arrows are named in each language.
COMMON_KEYS = ["W", "A", "S", "D", "T", "V", "C", "P", "Escape", "Enter",
               "Home", "End", "Page Up", "Page Down"]
ARROWS = {
    "en": ["Up arrow", "Down arrow", "Left arrow", "Right arrow"],
    "pt": ["Seta para cima", "Seta para baixo", "Seta para a esquerda", "Seta para a direita"],
    "es": ["Flecha arriba", "Flecha abajo", "Flecha izquierda", "Flecha derecha"],
}


class ManualParser(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.errors = []
        self.stack = []
        self.doctype = None
        self.lang = None
        self.title = ""
        self.h1 = 0
        self.last_level = 0
        self.keys = set()
        self._kbd = None
        self.ids = set()

    def _where(self):
        return f"line {self.getpos()[0]}"

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "img":
            self.errors.append(f"{self._where()}: image")
        if tag == "html":
            self.lang = attrs.get("lang")
        if "id" in attrs:
            if attrs["id"] in self.ids:
                self.errors.append(f"{self._where()}: id '{attrs['id']}' used twice")
            self.ids.add(attrs["id"])
        if len(tag) == 2 and tag[0] == "h" and tag[1].isdigit():
            level = int(tag[1])
            if level == 1:
                self.h1 += 1
            if level > self.last_level + 1:
                self.errors.append(f"{self._where()}: <{tag}> skips a heading level")
            self.last_level = level
        if tag == "kbd":
            self._kbd = ""
        if tag not in VOID:
            self.stack.append((tag, self._where()))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.errors.append(f"{self._where()}: end tag for void <{tag}>")
            return
        if not self.stack or self.stack[-1][0] != tag:
            open_tag = self.stack[-1][0] if self.stack else "nothing"
            self.errors.append(f"{self._where()}: </{tag}> closes <{open_tag}>")
            return
        self.stack.pop()
        if tag == "kbd" and self._kbd is not None:
            self.keys.add(" ".join(self._kbd.split()))
            self._kbd = None

    def handle_data(self, data):
        if self._kbd is not None:
            self._kbd += data
        if self.stack and self.stack[-1][0] == "title":
            self.title += data


def check_manual(path, code):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    p = ManualParser()
    p.feed(text)
    p.close()
    errors = list(p.errors)
    if (p.doctype or "").lower() != "doctype html":
        errors.append("no <!DOCTYPE html>")
    if p.lang != code:
        errors.append(f"<html lang> is {p.lang!r}, not {code!r}")
    if not p.title.strip():
        errors.append("no title")
    if p.h1 != 1:
        errors.append(f"{p.h1} h1 headings, not one")
    for tag, where in p.stack:
        errors.append(f"<{tag}> opened at {where} is never closed")
    for key in COMMON_KEYS + ARROWS[code]:
        if key not in p.keys:
            errors.append(f"key {key} is not named in <kbd>")
    return errors


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "help")
    ok = True
    for code in ARROWS:
        path = os.path.join(folder, f"manual-{code}.html")
        if not os.path.exists(path):
            print(f"FAIL manual-{code}.html: missing")
            ok = False
            continue
        errors = check_manual(path, code)
        for e in errors:
            print(f"FAIL manual-{code}.html: {e}")
        ok = ok and not errors
        print(f"manual-{code}.html: {'ok' if not errors else 'failed'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
