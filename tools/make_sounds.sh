#!/usr/bin/env bash
# Makes every sound of the game in data/sounds/ from synthesis with sox and
# oggenc. The output is committed, so a build never needs these tools; run
# this again only to change a sound. Repeatable: sox -R seeds its noise with a
# fixed number and oggenc gets fixed stream serials.
#
# Levels: cues and game events peak at -3 dBFS, steps at -6, menu sounds
# at -10 (short and soft), music and ambience at -12 to -15 so that cues stay
# clear over them. Loops are made circular (a reverb or filter tail is folded
# back onto the head, noise is cross-faded), so their ends meet without a jump.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../data/sounds"}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

RATE=22050
serial=1000

S() { sox -R -V1 "$@"; }

# gen FILE SYNTH-AND-EFFECTS...: a mono 22.05 kHz file from nothing.
gen() { local f=$1; shift; S -n -r "$RATE" -c 1 -b 16 "$tmp/$f" "$@"; }

# mix OUT IN...: sum the inputs at their own level (sox -m alone would
# divide each by the number of inputs).
mix() {
  local o=$1; shift
  local args=()
  for f in "$@"; do args+=(-v 1 "$tmp/$f"); done
  if [ "$#" -eq 1 ]; then cp "$tmp/$1" "$tmp/$o"; else S -m "${args[@]}" "$tmp/$o"; fi
}

# fold IN OUT LEN: cut IN at LEN seconds and add what lies beyond onto the
# head, as if the loop had been playing forever.
fold() {
  S "$tmp/$1" "$tmp/fold_head.wav" trim 0 "$3"
  S "$tmp/$1" "$tmp/fold_tail.wav" trim "$3"
  S -m -v 1 "$tmp/fold_head.wav" -v 1 "$tmp/fold_tail.wav" "$tmp/$2"
}

# xfade IN OUT LEN X: a loop of LEN seconds from IN (at least LEN+X long)
# whose last X seconds cross-fade into what follows the loop's first sample.
xfade() {
  local in=$1 o=$2 len=$3 x=$4
  S "$tmp/$in" "$tmp/xf_body.wav" trim "$x" "$(echo "$len - $x" | bc -l)"
  S "$tmp/$in" "$tmp/xf_out.wav" trim "$len" "$x" fade q 0 "$x" "$x"
  S "$tmp/$in" "$tmp/xf_in.wav" trim 0 "$x" fade q "$x"
  S -m -v 1 "$tmp/xf_out.wav" -v 1 "$tmp/xf_in.wav" "$tmp/xf_join.wav"
  S "$tmp/xf_body.wav" "$tmp/xf_join.wav" "$tmp/$o"
}

# enc IN NAME QUALITY: encode to data/sounds/NAME.ogg.
enc() {
  serial=$((serial + 1))
  oggenc -Q -q "$3" -s "$serial" -o "$out/$2.ogg" "$tmp/$1"
}

# note OUT START DUR TYPE FREQ GAIN [EFFECTS...]: one note placed at START s.
note() {
  local o=$1 start=$2 dur=$3 type=$4 freq=$5 g=$6; shift 6
  gen "$o" synth "$dur" "$type" "$freq" gain "$g" "$@" pad "$start"
}

# A long noise source; each step cuts its own stretch so no two are alike.
gen noise.wav synth 20 whitenoise gain -6

# --- Steps in sand: a soft low thump under a dry, grainy crunch ----------
step() {
  local name=$1 off=$2 len=$3 lo=$4 hi=$5 grain=$6 thump=$7
  S "$tmp/noise.wav" "$tmp/crunch.wav" trim "$off" "$len" \
    highpass "$lo" lowpass "$hi" tremolo "$grain" 90 fade q 0.008 "$len" "$(echo "$len * 0.8" | bc -l)"
  gen thump.wav synth "$len" sine "$thump" gain -8 fade q 0.004 "$len" "$(echo "$len - 0.01" | bc -l)"
  mix "$name.wav" crunch.wav thump.wav
  S "$tmp/$name.wav" "$tmp/${name}n.wav" norm -6
  enc "${name}n.wav" "$name" 3
}
step move1 1.0 0.20 500 3200 41 70
step move2 3.3 0.17 650 3800 53 80
step move3 5.7 0.23 420 2800 37 62
step move4 8.1 0.19 560 3500 47 75
step move5 11.4 0.21 480 3000 59 68

# --- Camel crash: a heavy thud, a wet splat and the camel's outraged bray --
gen cc_thud.wav synth 0.35 sine 90:35 fade q 0.002 0.35 0.3
S "$tmp/noise.wav" "$tmp/cc_splat.wav" trim 14 0.3 lowpass 1400 overdrive 10 fade q 0.002 0.3 0.26 gain -3
gen cc_bray.wav synth 0.6 sawtooth 260:150 synth 0.6 sine amod 18 lowpass 1200 \
  overdrive 8 gain -6 fade q 0.05 0.6 0.25 pad 0.18
mix cc.wav cc_thud.wav cc_splat.wav cc_bray.wav
S "$tmp/cc.wav" "$tmp/ccn.wav" norm -3
enc ccn.wav camelcrash 3

# --- Wolf attack: a snarl, two sharp bites and a sinking penalty tone -----
gen wa_growl.wav synth 0.55 sawtooth 95:120 synth 0.55 sine amod 32 \
  overdrive 20 lowpass 1800 fade q 0.03 0.55 0.1
S "$tmp/noise.wav" "$tmp/wa_snarl.wav" trim 16 0.55 bandpass 900 400 tremolo 32 80 gain 2 fade q 0.03 0.55 0.1
bite() { S "$tmp/noise.wav" "$tmp/$1" trim "$2" 0.07 highpass 1500 overdrive 15 lowpass 5000 fade q 0.001 0.07 0.05 pad "$3"; }
bite wa_bite1.wav 17 0.55
bite wa_bite2.wav 17.5 0.72
gen wa_sink.wav synth 0.7 square 300:110 lowpass 1500 gain -12 fade q 0.02 0.7 0.3 pad 0.85
mix wa.wav wa_growl.wav wa_snarl.wav wa_bite1.wav wa_bite2.wav wa_sink.wav
S "$tmp/wa.wav" "$tmp/wan.wav" norm -3
enc wan.wav wolfattack 3

# --- Desert wind: two channels of filtered noise with slow gusts ----------
wind() {
  S "$tmp/noise_long.wav" "$tmp/$1" trim "$2" 21 lowpass 700 lowpass 700 highpass 80 \
    tremolo "$3" 60 gain 6
  S "$tmp/noise_long.wav" "$tmp/w_hi_$1" trim "$(echo "$2 / 3" | bc -l)" 21 bandpass 2200 300 \
    tremolo "$4" 85 gain -14
}
gen noise_long.wav synth 60 pinknoise gain -6
wind wl.wav 0 0.125 0.15
wind wr.wav 30 0.1 0.2
mix wl_m.wav wl.wav w_hi_wl.wav
mix wr_m.wav wr.wav w_hi_wr.wav
S -M "$tmp/wl_m.wav" "$tmp/wr_m.wav" "$tmp/w_st.wav"
xfade w_st.wav w_loop.wav 20 1
S "$tmp/w_loop.wav" "$tmp/ambn.wav" norm -15
enc ambn.wav amb 2

# --- Music helpers ---------------------------------------------------------
# Frequencies of the notes used below.
declare -A HZ=(
  [A2]=110.00 [B2]=123.47 [C3]=130.81 [D3]=146.83 [E3]=164.81 [F3]=174.61 [G3]=196.00
  [A3]=220.00 [B3]=246.94 [C4]=261.63 [D4]=293.66 [E4]=329.63 [F4]=349.23 [G4]=392.00
  [A4]=440.00 [B4]=493.88 [C5]=523.25 [D5]=587.33 [E5]=659.26 [F5]=698.46 [G5]=783.99
  [A5]=880.00 [C6]=1046.50 [E6]=1318.51 [G6]=1567.98
)

# pad OUT START DUR NOTES...: a soft sustained chord.
pad_chord() {
  local o=$1 start=$2 dur=$3; shift 3
  local parts=() i=0
  local fin fout
  fin=$(echo "$dur * 0.2" | bc -l); fout=$(echo "$dur * 0.3" | bc -l)
  for n in "$@"; do
    i=$((i + 1))
    note "${o}_$i.wav" "$start" "$dur" triangle "${HZ[$n]}" -20 lowpass 900 \
      fade q "$fin" "$dur" "$fout"
    parts+=("${o}_$i.wav")
  done
  mix "$o" "${parts[@]}"
}

# pluck OUT START NOTE GAIN LEN: a short plucked note.
pluck_note() { note "$1" "$2" "${5:-1.2}" pluck "${HZ[$3]}" "$4" fade q 0.003 "${5:-1.2}" 0.6; }

# --- Menu music: a calm C major loop, 16 bars of 3 s ------------------------
# The melody walks through each chord in eighths; the second half varies it.
chords=("C3 E3 G3 C4" "A2 C3 E3 A3" "F3 A3 C4 F4" "G3 B3 D4 G4"
        "C3 E3 G3 C4" "A2 C3 E3 A3" "D3 F3 A3 D4" "G3 B3 D4 G4")
mel1=("E4 G4 C5 G4 E5 C5 G4 E4" "E4 A4 C5 A4 E5 C5 A4 E4" "F4 A4 C5 A4 F5 C5 A4 F4" "G4 B4 D5 B4 G5 D5 B4 G4"
      "C5 E5 G5 E5 C5 G4 E4 G4" "A4 C5 E5 C5 A4 E4 C5 A4" "D5 F5 A5 F5 D5 A4 F4 A4" "G4 B4 D5 G5 D5 B4 G4 D5")
mel2=("G4 C5 E5 G5 E5 C5 G4 C5" "A4 C5 E5 A5 E5 C5 A4 C5" "A4 C5 F5 A5 F5 C5 A4 C5" "B4 D5 G5 D5 B4 G4 D5 B4"
      "E5 G5 C6 G5 E5 C5 G4 E4" "C5 E5 A5 E5 C5 A4 E4 A4" "F5 A5 D5 F5 A4 D5 F4 A4" "D5 B4 G4 B4 D5 G4 B3 D4")
beat=0.75
parts=()
for half in 0 1; do
  for b in 0 1 2 3 4 5 6 7; do
    bar=$((half * 8 + b))
    t=$(echo "$bar * 4 * $beat" | bc -l)
    read -r -a ch <<<"${chords[$b]}"
    pad_chord "mm_pad$bar.wav" "$t" 3.6 "${ch[@]:1}"
    parts+=("mm_pad$bar.wav")
    pluck_note "mm_bass${bar}a.wav" "$t" "${ch[0]}" -6 2.0
    pluck_note "mm_bass${bar}b.wav" "$(echo "$t + 2 * $beat" | bc -l)" "${ch[0]}" -9 1.5
    parts+=("mm_bass${bar}a.wav" "mm_bass${bar}b.wav")
    if [ "$half" -eq 0 ]; then read -r -a m <<<"${mel1[$b]}"; else read -r -a m <<<"${mel2[$b]}"; fi
    for k in 0 1 2 3 4 5 6 7; do
      g=-13; [ $((k % 2)) -eq 0 ] && g=-11
      pluck_note "mm_m${bar}_$k.wav" "$(echo "$t + $k * $beat / 2" | bc -l)" "${m[$k]}" "$g" 1.0
      parts+=("mm_m${bar}_$k.wav")
    done
  done
done
mix mm_dry.wav "${parts[@]}"
S "$tmp/mm_dry.wav" "$tmp/mm_wet.wav" reverb 40 50 60 pad 0 3
fold mm_wet.wav mm_loop.wav 48
S "$tmp/mm_loop.wav" "$tmp/mmn.wav" norm -12
enc mmn.wav mm 3

# --- Pause music: slow A minor chords with a soft bell, 16 s loop ----------
parts=()
pchords=("A3 C4 E4" "F3 A3 C4" "C4 E4 G4" "G3 B3 E4")
pbells=("E5" "C5" "G5" "B4")
for i in 0 1 2 3; do
  t=$((i * 4))
  read -r -a ch <<<"${pchords[$i]}"
  pad_chord "pm_pad$i.wav" "$t" 4.8 "${ch[@]}"
  note "pm_bell$i.wav" "$(echo "$t + 0.5" | bc -l)" 2.5 sine "${HZ[${pbells[$i]}]}" -16 fade q 0.005 2.5 2.4
  parts+=("pm_pad$i.wav" "pm_bell$i.wav")
done
mix pm_dry.wav "${parts[@]}"
S "$tmp/pm_dry.wav" "$tmp/pm_wet.wav" tremolo 0.25 20 reverb 60 50 80 pad 0 3
fold pm_wet.wav pm_loop.wav 16
S "$tmp/pm_loop.wav" "$tmp/pmn.wav" norm -14
enc pmn.wav pm 2

# --- Item picked up: a quick bright rising arpeggio ------------------------
parts=(); i=0
for n in C5 E5 G5 C6; do
  note "ig$i.wav" "$(echo "$i * 0.07" | bc -l)" 0.35 triangle "${HZ[$n]}" -6 fade q 0.003 0.35 0.3
  parts+=("ig$i.wav"); i=$((i + 1))
done
mix ig.wav "${parts[@]}"
S "$tmp/ig.wav" "$tmp/ign.wav" reverb 20 norm -3
enc ign.wav itemget 3

# --- Speed effect ends: a falling, wobbling power-down ---------------------
gen ei.wav synth 0.6 sine 880:330 synth 0.6 sine amod 12 fade q 0.01 0.6 0.2 norm -3
enc ei.wav enditem 3

# --- Game start: a short welcoming fanfare ---------------------------------
parts=(); i=0
for n in G4 C5 E5; do
  pluck_note "wc$i.wav" "$(echo "$i * 0.15" | bc -l)" "$n" -4 1.2
  parts+=("wc$i.wav"); i=$((i + 1))
done
pad_chord wc_chord.wav 0.45 1.4 C4 E4 G4 C5
parts+=(wc_chord.wav)
for n in C5 E5 G5; do
  pluck_note "wc$i.wav" 0.45 "$n" -6 1.4
  parts+=("wc$i.wav"); i=$((i + 1))
done
mix wc.wav "${parts[@]}"
S "$tmp/wc.wav" "$tmp/wcn.wav" reverb 30 norm -3
enc wcn.wav welcome 3

# --- Camel straight ahead: a clear short beep, looping every 0.3 s ---------
# 1200 Hz over 0.3 s is a whole number of cycles, and the tail is silent.
gen cb_tone.wav synth 0.06 sine 1200 fade q 0.005 0.06 0.02
S "$tmp/cb_tone.wav" "$tmp/cb.wav" pad 0 0.24 norm -6
enc cb.wav camelbeep 3

# --- Cues (mono, placed in space by the game) ------------------------------
# Camel: a low, gargling grunt with a nasal formant, nothing like a howl.
gen camel_src.wav synth 0.75 sawtooth 150:95 synth 0.75 sine amod 26 \
  bandpass 700 500 overdrive 12 lowpass 1500 fade q 0.04 0.75 0.25
S "$tmp/noise.wav" "$tmp/camel_breath.wav" trim 4 0.75 bandpass 500 300 tremolo 26 90 gain -10 fade q 0.05 0.75 0.3
mix camel.wav camel_src.wav camel_breath.wav
S "$tmp/camel.wav" "$tmp/cameln.wav" norm -3
enc cameln.wav camel 3

# Wolves: five calls with different contours. howl OUT LEN BASE BENDS...
# (each bend is: delay after the previous bend, cents, duration).
howl() {
  local o=$1 len=$2 base=$3; shift 3
  gen "h_tone.wav" synth "$len" triangle "$base" lowpass 2500 bend "$@" \
    tremolo 5.5 15 fade q 0.12 "$len" "$(echo "$len * 0.35" | bc -l)"
  S "$tmp/noise.wav" "$tmp/h_breath.wav" trim 2 "$len" bandpass 1200 800 gain -26 \
    fade q 0.1 "$len" "$(echo "$len * 0.4" | bc -l)"
  mix "$o" h_tone.wav h_breath.wav
}
# 1: a long classic howl rising and sinking back.
howl wn1.wav 1.8 420 0.05,700,0.6 0.45,-500,0.6
# 2: a higher, plaintive howl that bends up twice.
howl wn2.wav 1.5 560 0,500,0.4 0.2,-300,0.2 0.1,400,0.3 0,-700,0.3
# 3: a low mournful howl falling at the end.
howl wn3.wav 1.7 300 0.1,400,0.5 0.3,-900,0.8
# 4: the demonstration wolf: a rising howl that holds and drops.
howl wn4.wav 1.6 380 0,800,0.5 0.5,-400,0.2 0,-600,0.4
# 5: three quick yips and a short howl.
parts=()
for k in 0 1 2; do
  gen "yip$k.wav" synth 0.12 triangle 700:1100 lowpass 3000 fade q 0.01 0.12 0.06 \
    pad "$(echo "$k * 0.22" | bc -l)"
  parts+=("yip$k.wav")
done
howl wn5_h.wav 0.8 600 0,400,0.3 0.1,-600,0.35
S "$tmp/wn5_h.wav" "$tmp/wn5_hp.wav" pad 0.7
mix wn5.wav "${parts[@]}" wn5_hp.wav
for k in 1 2 3 4 5; do
  S "$tmp/wn$k.wav" "$tmp/wn${k}n.wav" norm -3
  enc "wn${k}n.wav" "wolfnoise$k" 3
done

# Item: a bright bell-like chime of inharmonic partials.
S -n -r "$RATE" -b 16 "$tmp/chime_st.wav" synth 0.9 sine 1568 sine 3920 sine 5270 \
  remix 1v0.6,2v0.25,3v0.15 fade l 0.002 0.9 0.85
S "$tmp/chime_st.wav" "$tmp/chimen.wav" norm -3
enc chimen.wav item 3

# --- Menu sounds: short and soft -------------------------------------------
gen mc.wav synth 0.035 sine 1500 fade q 0.002 0.035 0.03 norm -10
enc mc.wav menuclick 3
note me1.wav 0 0.12 sine 660 0 fade q 0.003 0.12 0.1
note me2.wav 0.06 0.16 sine 990 0 fade q 0.003 0.16 0.14
mix me.wav me1.wav me2.wav
S "$tmp/me.wav" "$tmp/men.wav" norm -10
enc men.wav menuenter 3
gen mo.wav synth 0.22 sine 400:900 fade q 0.05 0.22 0.12 norm -10
enc mo.wav menuopen 3
# The end of the message history: a low, dull double knock, unlike any click.
note he1.wav 0 0.04 sine 220 0 fade q 0.002 0.04 0.03
note he2.wav 0.07 0.04 sine 196 0 fade q 0.002 0.04 0.03
mix he.wav he1.wav he2.wav
S "$tmp/he.wav" "$tmp/hen.wav" lowpass 1200 norm -10
enc hen.wav historyedge 3

# --- Logo: a rising sweep of wind that lands on a bright chord -------------
S "$tmp/noise.wav" "$tmp/lg_sweep.wav" trim 6 1.6 bandpass 600 400 gain -3 fade q 1.4 1.6 0.2
gen lg_rise.wav synth 1.6 sine 110:440 gain -14 fade q 1.2 1.6 0.1
gen lg_boom.wav synth 0.6 sine 70:40 gain -2 fade q 0.003 0.6 0.5 pad 1.6
parts=(lg_sweep.wav lg_rise.wav lg_boom.wav)
i=0
for n in C4 G4 C5 E5 G5; do
  pluck_note "lg$i.wav" "$(echo "1.6 + $i * 0.05" | bc -l)" "$n" -5 2.2
  parts+=("lg$i.wav"); i=$((i + 1))
done
pad_chord lg_pad.wav 1.6 2.2 C4 E4 G4 C5
parts+=(lg_pad.wav)
mix lg.wav "${parts[@]}"
S "$tmp/lg.wav" "$tmp/lgn.wav" reverb 40 fade q 0 4.2 0.6 norm -3
enc lgn.wav logo 3

# --- Update: found (a two-note call) and finished (a rising resolve) -------
note up1.wav 0 0.4 triangle "${HZ[G4]}" -4 fade q 0.005 0.4 0.3
note up2.wav 0.18 0.5 triangle "${HZ[D5]}" -4 fade q 0.005 0.5 0.4
mix up.wav up1.wav up2.wav
S "$tmp/up.wav" "$tmp/upn.wav" reverb 25 norm -3
enc upn.wav update 3
parts=(); i=0
for n in C5 E5 G5 C6; do
  pluck_note "uf$i.wav" "$(echo "$i * 0.12" | bc -l)" "$n" -5 1.3
  parts+=("uf$i.wav"); i=$((i + 1))
done
pad_chord uf_chord.wav 0.36 1.1 C4 G4 C5 E5
parts+=(uf_chord.wav)
mix uf.wav "${parts[@]}"
S "$tmp/uf.wav" "$tmp/ufn.wav" reverb 30 norm -3
enc ufn.wav updatefinished 3

echo "Sounds written to $out"
