#!/usr/bin/env bash
# Whole batch against whole batch: `pellmill-cli convert --to mp3` on ten 60-second 44.1 kHz stereo
# WAV songs with two workers, against `lame -b 128` on the same files two at a time. Prints the
# median wall time of each, their ratio, and the peak memory of pellmill-cli and of one server.
#   bench/core/convert_vs_lame.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for i in $(seq 0 9); do
  sox -n -r 44100 -c 2 -b 16 "$work/song$i.wav" synth 60 pinknoise sine $((220 + 55 * i)) \
    tremolo 3 40 gain -n -6 2>/dev/null
done

. "$(dirname "$0")/../lib.sh"
seconds() { date +%s.%N; }

ours_once() {
  rm -rf "$work/ours"
  local start end
  start=$(seconds)
  "$bin/pellmill-cli" convert --to mp3 --format 4 --jobs 2 --out "$work/ours" "$work"/song*.wav \
    >/dev/null 2>&1
  end=$(seconds)
  echo "$end - $start" | bc -l
}
# lame doing the same work as ours (its default quality 3, no ReplayGain analysis), and with all
# its defaults (which add the ReplayGain analysis).
lame_once() {
  rm -rf "$work/lame" && mkdir -p "$work/lame"
  local start end
  start=$(seconds)
  printf '%s\n' "$work"/song*.wav |
    xargs -P 2 -I{} sh -c 'lame --quiet -b 128 $3 "$1" "$2/$(basename "$1" .wav).mp3"' _ {} \
      "$work/lame" "$1"
  end=$(seconds)
  echo "$end - $start" | bc -l
}

ours=$(for _ in $(seq "$runs"); do ours_once; done | median)
theirs=$(for _ in $(seq "$runs"); do lame_once "--noreplaygain"; done | median)
default=$(for _ in $(seq "$runs"); do lame_once ""; done | median)

# Peak memory: pellmill-cli from GNU time, the servers by watching their high-water marks.
rm -rf "$work/ours"
(
  peak=0
  while :; do
    for pid in $(pgrep -x HiveConSvr || true); do
      kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ "${kb:-0}" -gt "$peak" ] && peak=$kb
    done
    echo "$peak" >"$work/server-peak.new" && mv "$work/server-peak.new" "$work/server-peak"
    sleep 0.05
  done
) &
watcher=$!
/usr/bin/time -f '%M' -o "$work/cli-peak" "$bin/pellmill-cli" convert --to mp3 --format 4 --jobs 2 \
  --out "$work/ours" "$work"/song*.wav >/dev/null 2>&1
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true

printf 'input: 10 songs of 60 s, 44100 Hz 16-bit stereo, to MP3 128 kbps, two at a time\n'
printf 'pellmill-cli convert --jobs 2: %.2f s\n' "$ours"
printf 'lame -b 128 --noreplaygain, two at a time: %.2f s\n' "$theirs"
printf 'lame -b 128 (defaults), two at a time: %.2f s\n' "$default"
printf 'ratio (pellmill / lame, same work): %.3f\n' "$(echo "$ours / $theirs" | bc -l)"
printf 'ratio (pellmill / lame, defaults): %.3f\n' "$(echo "$ours / $default" | bc -l)"
printf 'peak memory: pellmill-cli %s KiB, one HiveConSvr %s KiB\n' "$(cat "$work/cli-peak")" \
  "$(cat "$work/server-peak")"
