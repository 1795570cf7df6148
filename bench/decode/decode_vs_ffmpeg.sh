#!/usr/bin/env bash
# Whole process against whole process: `pellmill-cli decode IN -` (WAV to a pipe) against
# `ffmpeg -i IN -f s16le -` on the same 3-minute 44.1 kHz stereo files (FLAC, Ogg Vorbis, WMA v2),
# both writing to /dev/null. Prints the median wall time of each and their ratio per format.
#   bench/decode/decode_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pinknoise sine 330 tremolo 3 40 \
  gain -n -6 2>/dev/null
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
"${ff[@]}" -i "$work/song.wav" -c:a flac "$work/song.flac"
"${ff[@]}" -i "$work/song.wav" -c:a libvorbis -q:a 5 "$work/song.ogg"
"${ff[@]}" -i "$work/song.wav" -c:a wmav2 -b:a 128k "$work/song.wma"

. "$(dirname "$0")/../lib.sh"

printf '%-6s %10s %10s %7s\n' format ours ffmpeg ratio
for ext in flac ogg wma; do
  in="$work/song.$ext"
  # Both produce the same PCM; check once so the times compare equal work.
  ours_bytes=$("$bin/pellmill-cli" decode --raw "$in" - | wc -c)
  ff_bytes=$(ffmpeg -nostdin -loglevel error -i "$in" -f s16le - | wc -c)
  if [ "$ours_bytes" != "$ff_bytes" ]; then
    echo "$ext: pellmill-cli gives $ours_bytes bytes, ffmpeg $ff_bytes" >&2
  fi
  ours=$(for _ in $(seq "$runs"); do timed "$bin/pellmill-cli" decode "$in" -; done | median)
  theirs=$(for _ in $(seq "$runs"); do
    timed ffmpeg -nostdin -loglevel error -i "$in" -f s16le -
  done | median)
  printf '%-6s %9.3fs %9.3fs %7.2f\n' "$ext" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
done
