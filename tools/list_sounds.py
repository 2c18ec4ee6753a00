#!/usr/bin/env python3
"""List the game's sounds and check them.

For every .ogg in the sound folder: length, channels, sample rate, peak level.
Fails (exit 1) when a sound the game loads is missing, a positional cue is not
mono, a cue is not at the common cue loudness, music or ambience is not well
below it, or a loop's last and first samples do not meet without a jump.
Decoding is done by sox.
"""

import argparse
import array
import math
import os
import subprocess
import sys

# Placed in space by OpenAL, which positions only mono sources.
CUES = ["camel", "item"] + [f"wolfnoise{i}" for i in range(1, 6)]
LOOPS = ["amb", "pm", "mm", "camelbeep"]
MONO = CUES + ["camelbeep"]
# Heard under the cues: their peaks must stay well below.
BACKGROUND = ["amb", "pm", "mm"]
EXPECTED = sorted(
    CUES + LOOPS
    + [f"move{i}" for i in range(1, 6)]
    + ["camelcrash", "wolfattack", "itemget", "enditem", "welcome",
       "menuclick", "menuenter", "menuopen", "historyedge", "logo", "update", "updatefinished"])

CUE_PEAK_DB = -3.0
CUE_PEAK_TOLERANCE_DB = 1.5
BACKGROUND_MAX_PEAK_DB = -10.0
# A seam may step at most this many times the signal's typical (RMS) step,
# with a floor so that near-silent ends are not judged on rounding.
SEAM_FACTOR = 3.0
SEAM_FLOOR = 100 / 32768


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], check=True, capture_output=True,
                          text=True).stdout.strip()


def decode(path):
    """Samples as floats in [-1, 1], one list per channel."""
    raw = subprocess.run(["sox", "-V1", path, "-t", "raw", "-e", "signed-integer",
                          "-b", "16", "-L", "-"], check=True,
                         capture_output=True).stdout
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) - len(raw) % 2])
    if sys.byteorder != "little":
        samples.byteswap()
    channels = int(soxi(path, "-c"))
    return [[s / 32768 for s in samples[c::channels]] for c in range(channels)]


def db(value):
    return 20 * math.log10(value) if value > 0 else float("-inf")


def seam_jump(channel):
    """(jump at the seam, allowed jump) for one channel of a loop."""
    steps = [b - a for a, b in zip(channel, channel[1:])]
    rms_step = math.sqrt(sum(s * s for s in steps) / len(steps)) if steps else 0.0
    return abs(channel[0] - channel[-1]), max(SEAM_FACTOR * rms_step, SEAM_FLOOR)


def check(folder):
    failures = []
    names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".ogg"))
    for name in EXPECTED:
        if name not in names:
            failures.append(f"{name}.ogg: missing")
    print(f"{'sound':<16}{'seconds':>8}{'ch':>4}{'rate':>7}{'peak dB':>9}  notes")
    total = 0
    for name in names:
        path = os.path.join(folder, name + ".ogg")
        total += os.path.getsize(path)
        channels = decode(path)
        rate = int(soxi(path, "-r"))
        length = len(channels[0]) / rate if channels and channels[0] else 0.0
        peak = db(max((abs(s) for ch in channels for s in ch), default=0.0))
        notes = []
        if name in MONO and len(channels) != 1:
            failures.append(f"{name}.ogg: {len(channels)} channels, a cue must be mono")
        if name in CUES and abs(peak - CUE_PEAK_DB) > CUE_PEAK_TOLERANCE_DB:
            failures.append(f"{name}.ogg: peak {peak:.1f} dBFS, cues peak near {CUE_PEAK_DB} dBFS")
        if name in BACKGROUND and peak > BACKGROUND_MAX_PEAK_DB:
            failures.append(f"{name}.ogg: peak {peak:.1f} dBFS, too loud under the cues")
        if name in LOOPS:
            for c, channel in enumerate(channels):
                jump, allowed = seam_jump(channel)
                if jump > allowed:
                    failures.append(f"{name}.ogg: channel {c} jumps {jump:.4f} at the seam "
                                    f"(allowed {allowed:.4f})")
            notes.append("loop")
        if name in CUES:
            notes.append("cue")
        print(f"{name:<16}{length:>8.2f}{len(channels):>4}{rate:>7}{peak:>9.1f}  {' '.join(notes)}")
    print(f"total {total / 1024:.0f} KiB in {len(names)} files")
    for failure in failures:
        print("FAIL " + failure)
    return not failures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?",
                        default=os.path.join(here, "..", "data", "sounds"))
    return 0 if check(parser.parse_args().folder) else 1


if __name__ == "__main__":
    sys.exit(main())
