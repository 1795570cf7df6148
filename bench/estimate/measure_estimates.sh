#!/usr/bin/env bash
# Measures the figures the confirm dialog's estimate is built from (pellmill/core/src/planning.cpp
# and conversion_speed.cpp): for each output kind and entry, the bytes per second of audio and the
# bytes per file of real outputs, fitted between a 10-second and a 30-second music-like song (a
# chord of four tones under a tremolo, with pink noise, 44100 Hz stereo, made with sox), and the
# seconds of work per second of audio of one server (`--jobs 1`, best of RUNS: a song of a minute
# against one of a second), the work of each further song (five songs of a second against one) and
# what is left of a batch of one song (the command's own start).
#   bench/estimate/measure_estimates.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# music_song FILE SECONDS: the chord and the noise mixed, peaks at -3 dBFS.
music_song() {
  sox -n -r 44100 -c 2 -b 16 "$1" synth "$2" sine 220 sine 277 remix 1,2 1,2 \
    synth "$2" sine mix 330 synth "$2" sine mix 440 synth "$2" pinknoise mix \
    tremolo 4 30 gain -n -3 2>/dev/null
}

mkdir -p "$work/songs"
music_song "$work/songs/short.wav" 10
music_song "$work/songs/long.wav" 30
music_song "$work/songs/tiny.wav" 1
music_song "$work/songs/minute.wav" 60
for i in 1 2 3 4 5; do ln "$work/songs/tiny.wav" "$work/songs/tiny$i.wav"; done

size_of() { stat -c %s "$1"; }

# fit KIND FORMAT: "bytes/s bytes/file" of the kind's entry.
fit() {
  local kind=$1 format=$2 out="$work/out-$1-$2"
  rm -rf "$out"
  "$bin/pellmill-cli" convert --to "$kind" --format "$format" --jobs 1 --out "$out" \
    "$work/songs/short.wav" "$work/songs/long.wav" >/dev/null
  local s1 s2
  s1=$(size_of "$out/short.$kind")
  s2=$(size_of "$out/long.$kind")
  awk -v a="$s1" -v b="$s2" 'BEGIN { r = (b - a) / 20; printf "%.0f %.0f\n", r, a - 10 * r }'
}

# best_time KIND FILE...: the fastest of RUNS batches of the files, one server.
best_time() {
  local kind=$1 best=""
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$work/timed"
    local start end t
    start=$(date +%s.%N)
    "$bin/pellmill-cli" convert --to "$kind" --jobs 1 --out "$work/timed" "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

if [ -z "${TIMES_ONLY:-}" ]; then
echo "kind format  bytes/s  bytes/file"
for entry in "wav 4" "mp3 4" "mp3 6" "ra 4" "wma 4" "wma 5" "dac 4" "dac 5" "dac 6" "dac 7" \
  "flac 0" "ogg 6" "ogg 8" "ogg 10" "opus 0" "opus 4" "m4a 10" "m4a 14"; do
  set -- $entry
  printf "%-4s %-6s %s\n" "$1" "$2" "$(fit "$1" "$2")"
done
echo "(FLAC's share of its PCM: bytes/s over 176400)"
fi

echo
echo "kind  work per audio second (one server)  per-song seconds  per-batch seconds"
for kind in wav mp3 ra wma dac flac ogg opus m4a; do
  one=$(best_time "$kind" "$work/songs/tiny.wav")
  five=$(best_time "$kind" "$work"/songs/tiny?.wav)
  minute=$(best_time "$kind" "$work/songs/minute.wav")
  awk -v o="$one" -v f="$five" -v m="$minute" -v k="$kind" \
    'BEGIN { s = (f - o) / 4; printf "%-5s %.4f %.3f %.3f\n", k, (m - o) / 59, s, o - s }'
done
