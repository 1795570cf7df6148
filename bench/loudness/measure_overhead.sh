#!/usr/bin/env bash
# What loudness costs a batch, and how close its measurement comes to FFmpeg's.
#  1. `pellmill-cli convert` of N songs to MP3 and to FLAC, two workers, with and without
#     --replaygain (which measures every song before any converts): median wall time of each and
#     the time the measuring pass adds.
#  2. The integrated loudness of a few differently made songs as the batch measured it (read back
#     from the FLAC outputs' REPLAYGAIN_TRACK_GAIN: -18 - gain) against FFmpeg's ebur128 filter
#     on the same songs.
#   bench/loudness/measure_overhead.sh [BUILD_DIR] [SONGS] [SECONDS_PER_SONG] [RUNS]
set -euo pipefail
build="${1:-build}"
songs="${2:-10}"
length="${3:-180}"
runs="${4:-3}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../lib.sh"

# Music-like, with a slow tremolo.
linked_songs "$work/in" "$songs" "$length" 0.5 60

batch() {  # kind, extra option
  rm -rf "$work/out"
  timed "$bin/pellmill-cli" convert --to "$1" --jobs 2 $2 --out "$work/out" "$work"/in/*.wav
}
echo "songs: $songs of ${length} s, 44.1 kHz stereo, two workers, median of $runs"
for kind in mp3 flac; do
  # Alternated, so that a load on the machine that comes and goes weighs on both alike.
  : >"$work/plain.txt"
  : >"$work/loud.txt"
  for _ in $(seq "$runs"); do
    batch "$kind" "--no-replaygain" >>"$work/plain.txt"
    batch "$kind" "--replaygain" >>"$work/loud.txt"
  done
  plain=$(median <"$work/plain.txt")
  loud=$(median <"$work/loud.txt")
  printf '%-4s without loudness %7.2f s, with --replaygain %7.2f s: +%.2f s (+%.1f %%)\n' \
    "$kind" "$plain" "$loud" "$(echo "$loud - $plain" | bc -l)" \
    "$(echo "($loud - $plain) * 100 / $plain" | bc -l)"
done

# Accuracy: songs of different make, level and rate.
mkdir -p "$work/acc"
sox -n -r 44100 -c 2 -b 16 "$work/acc/pink.wav" synth 30 pinknoise gain -n -14 2>/dev/null
sox -n -r 48000 -c 2 -b 16 "$work/acc/tremolo.wav" synth 30 pinknoise sine 220 tremolo 0.3 80 \
  gain -n -3 2>/dev/null
sox -n -r 44100 -c 1 -b 16 "$work/acc/mono_sine.wav" synth 20 sine 1000 gain -n -20 2>/dev/null
sox -n -r 22050 -c 2 -b 16 "$work/acc/brown.wav" synth 25 brownnoise gain -n -9 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$work/acc/quiet_gaps.wav" synth 10 pinknoise gain -n -30 \
  pad 0 5 repeat 2 2>/dev/null
"$bin/pellmill-cli" convert --to flac --format 0 --replaygain --out "$work/acc/out" \
  "$work"/acc/*.wav >/dev/null 2>&1
echo "integrated loudness: ours (the batch's measurement) against FFmpeg's ebur128 filter"
for f in "$work"/acc/*.wav; do
  name=$(basename "$f" .wav)
  gain=$(ffprobe -v error -show_entries format_tags=REPLAYGAIN_TRACK_GAIN -of csv=p=0 \
    "$work/acc/out/$name.flac" | awk '{print $1}')
  ours=$(echo "-18 - ($gain)" | bc -l)
  theirs=$(ffmpeg -nostats -hide_banner -i "$f" -af ebur128 -f null - 2>&1 |
    awk '/Integrated loudness:/ {s = 1} s && /I:/ {print $2; exit}')
  printf '  %-11s ours %7.2f LUFS, ffmpeg %7.2f LUFS, difference %+.2f LU\n' "$name" "$ours" \
    "$theirs" "$(echo "$ours - ($theirs)" | bc -l)"
done
