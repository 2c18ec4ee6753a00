"""The line rules of a language file, as the game's translator reads them:
lines end at LF, CR or both; a trimmed line without "=" is a comment; the
first "=" splits it; the key is trimmed and lower-cased, the value trimmed."""

import re


def entries(text):
    """Yields (key, value) for every entry line, in file order."""
    for line in re.split(r"\r\n|\r|\n", text):
        line = line.strip()
        if "=" not in line:
            continue
        key, value = line.split("=", 1)
        yield key.strip().lower(), value.strip()
