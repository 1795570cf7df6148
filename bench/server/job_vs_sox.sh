#!/usr/bin/env bash
# Whole process against whole process: `pellmill-cli job` turning a 3-minute 44.1 kHz 16-bit stereo
# WAV into 22050 Hz 8-bit mono, against sox doing the same conversion (sox's default resampler and
# dither are turned off so both do the same amount of work: nearest-frame rate change, truncation).
# Prints the median of several runs of each and their ratio; sox with its default (filtering,
# dithering) conversion is shown as well.
#   bench/server/job_vs_sox.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-7}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pinknoise sine 440 vol 0.5 2>/dev/null

. "$(dirname "$0")/../lib.sh"
time_runs() {
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
  done | median
}

ours=$(time_runs "$bin/pellmill-cli" job --kind wav --rate 22050 --channels 1 --bits 8 \
  "$work/song.wav" "$work/ours.wav")
theirs=$(time_runs sox -D "$work/song.wav" -r 22050 -c 1 -b 8 "$work/sox.wav" remix 1 rate -q)
defaults=$(time_runs sox "$work/song.wav" -r 22050 -c 1 -b 8 "$work/sox-defaults.wav")

printf 'input: 180 s, 44100 Hz 16-bit stereo (%s bytes)\n' "$(stat -c %s "$work/song.wav")"
printf 'pellmill-cli job: %.3f s\n' "$ours"
printf 'sox -D ... rate -q:  %.3f s\n' "$theirs"
printf 'sox with defaults: %.3f s\n' "$defaults"
printf 'ratio (pellmill / sox quick): %.2f\n' "$(echo "$ours / $theirs" | bc -l)"
printf 'ratio (pellmill / sox defaults): %.2f\n' "$(echo "$ours / $defaults" | bc -l)"
