#!/usr/bin/env bash
# Makes the bundled sample songs: short pieces synthesised with sox, so no recording of anyone's
# is shipped. Usage: make_samples.sh OUTPUT_FOLDER
set -euo pipefail
out="${1:?output folder}"
mkdir -p "$out"
cd "$out"

# A chord progression with a soft pulse, 44.1 kHz 16-bit stereo.
[ -f chords.wav ] || sox -V1 -n -r 44100 -c 2 -b 16 chords.wav \
  synth 3 pluck C3 pluck E3 pluck G3 : synth 3 pluck A2 pluck C3 pluck E3 : \
        synth 3 pluck F2 pluck A2 pluck C3 : synth 3 pluck G2 pluck B2 pluck D3 \
  tremolo 4 30 reverb 40 gain -n -3

# A falling bell melody in mono at 22050 Hz, 8-bit.
[ -f bells.wav ] || sox -V1 -n -r 22050 -c 1 -b 8 bells.wav \
  synth 0.5 sine 880 : synth 0.5 sine 784 : synth 0.5 sine 698 : synth 0.5 sine 659 : \
        synth 0.5 sine 587 : synth 0.5 sine 523 : synth 1 sine 440 \
  fade q 0.01 0.5 0.2 echo 0.8 0.7 120 0.4 gain -n -3

# Wind-like noise under a slow sweep, 48 kHz 16-bit stereo.
[ -f wind.wav ] || sox -V1 -n -r 48000 -c 2 -b 16 wind.wav \
  synth 8 brownnoise synth 8 sine mix 200-1200 fade h 1 8 2 gain -n -6

# The first one again as MP3, for a compressed input.
[ -f chords.mp3 ] || lame --quiet -b 128 chords.wav chords.mp3
echo "$out"
