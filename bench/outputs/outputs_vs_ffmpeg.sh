#!/usr/bin/env bash
# Whole batch against whole batch: ten 60-second 44.1 kHz stereo songs converted two at a time by
# `pellmill-cli convert --jobs 2` to FLAC, Ogg Vorbis, Opus and M4A (their default entries), against
# `ffmpeg` run two at a time (xargs -P 2) with the same encoder settings. Prints the median wall
# time of each and their ratio (ours / ffmpeg; the target is <= 1.10).
#   bench/outputs/outputs_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/songs"
for i in 0 1 2 3 4 5 6 7 8 9; do
  sox -n -r 44100 -c 2 -b 16 "$work/songs/song$i.wav" synth 60 pinknoise sine $((220 + 55 * i)) \
    tremolo 3 40 gain -n -6 2>/dev/null
done

. "$(dirname "$0")/../lib.sh"

# The encoder settings of each kind's default entry, as the Quartz encoder uses them.
declare -A ffmpeg_args=(
  [flac]="-c:a flac -sample_fmt s16"
  [ogg]="-c:a libvorbis -q:a 5"
  [opus]="-ar 48000 -c:a libopus -b:a 128k -vbr constrained"
  [m4a]="-c:a aac -b:a 128k -f mp4"
)

ours() {
  rm -rf "$work/ours"
  timed "$bin/pellmill-cli" convert --to "$1" --jobs 2 --out "$work/ours" "$work"/songs/*.wav
}
theirs() {
  local kind=$1
  rm -rf "$work/ffmpeg"
  mkdir -p "$work/ffmpeg"
  # shellcheck disable=SC2086
  timed bash -c "ls '$work'/songs/*.wav | xargs -P 2 -I{} sh -c \
    'ffmpeg -v error -y -threads 1 -i \"\$1\" ${ffmpeg_args[$kind]} \"$work/ffmpeg/\$(basename \"\$1\" .wav).$kind\"' _ {}"
}

echo "ten 60-second 44.1 kHz stereo WAVs, two at a time, median of $runs runs"
for kind in flac ogg opus m4a; do
  a=$(for _ in $(seq "$runs"); do ours "$kind"; done | median)
  b=$(for _ in $(seq "$runs"); do theirs "$kind"; done | median)
  printf '%-4s pellmill-cli convert %6.3f s   ffmpeg %6.3f s   ratio %.2f\n' "$kind" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)"
done
