#!/usr/bin/env bash
# Whole process against whole process: `pellmill-cli job` making WMA at 128 kbit/s and RealAudio
# from one 3-minute 44.1 kHz stereo WAV, against `ffmpeg` making the same output from the same
# file. Prints the median wall time of each and their ratio (ours / ffmpeg; the target is <= 1.2).
#   bench/writers/writers_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pinknoise sine 440 tremolo 3 40 \
  gain -n -6 2>/dev/null

. "$(dirname "$0")/../lib.sh"

wma_ours() {
  rm -f "$work/ours.wma"
  timed "$bin/pellmill-cli" job --kind wma --rate 44100 --channels 2 --bits 16 \
    --extra "Music 128 kbit/s|Title|Author" "$work/song.wav" "$work/ours.wma"
}
wma_ffmpeg() {
  timed ffmpeg -v error -y -i "$work/song.wav" -c:a wmav2 -b:a 128k -metadata title=Title \
    -metadata author=Author "$work/ffmpeg.wma"
}
ra_ours() {
  rm -f "$work/ours.ra"
  timed "$bin/pellmill-cli" job --kind ra --rate 44100 --channels 2 --bits 16 \
    --extra "1|2|Title|Author" "$work/song.wav" "$work/ours.ra"
}
ra_ffmpeg() {
  timed ffmpeg -v error -y -i "$work/song.wav" -ar 8000 -ac 1 -c:a real_144 -metadata title=Title \
    -metadata author=Author "$work/ffmpeg.ra"
}

report() {
  local name=$1 ours theirs
  ours=$(for _ in $(seq "$runs"); do "${name}_ours"; done | median)
  theirs=$(for _ in $(seq "$runs"); do "${name}_ffmpeg"; done | median)
  printf '%-4s pellmill-cli job %6.3f s   ffmpeg %6.3f s   ratio %.2f\n' "$name" "$ours" \
    "$theirs" "$(echo "$ours / $theirs" | bc -l)"
}

echo "3-minute 44.1 kHz stereo WAV, median of $runs runs"
report wma
report ra
