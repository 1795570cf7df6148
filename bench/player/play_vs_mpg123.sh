#!/usr/bin/env bash
# CPU time of `pellmill-cli play` of a 3-minute MP3 to SDL's disk driver against `mpg123 -w` of
# the same file (limit: 1.2 times), and the player's start-up latency (limit: 100 ms).
# The disk driver sleeps a period's time after each period (46 ms here) unless SDL_DISKAUDIODELAY
# says otherwise. At 0 it never waits, plays silence whenever the queue is empty and spins on it,
# which measures the driver; 1 ms per period still runs 46 times faster than real time and keeps
# the queue filled, as a real card does. CPU time is what counts. Without a terminal, play asks
# for 16384-frame periods.
#   bench/player/play_vs_mpg123.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pinknoise sine 330 tremolo 3 40 \
  gain -n -6 2>/dev/null
lame --quiet -b 192 "$work/song.wav" "$work/song.mp3"

. "$(dirname "$0")/../lib.sh"
# user + system seconds of a command, from GNU time's format or bash's times.
cpu() {
  local out="$work/cpu"
  /usr/bin/time -f '%U %S' -o "$out" "$@" >/dev/null 2>&1
  awk '{print $1 + $2}' "$out"
}

ours=$(for _ in $(seq "$runs"); do
  rm -f "$work/card.raw"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=1 SDL_DISKAUDIOFILE="$work/card.raw" \
    cpu "$bin/pellmill-cli" play "$work/song.mp3"
done | median)
theirs=$(for _ in $(seq "$runs"); do
  cpu mpg123 -q -w "$work/mpg123.wav" "$work/song.mp3"
done | median)
ratio=$(echo "$ours / $theirs" | bc -l)
printf 'play 3-minute MP3, CPU seconds: pellmill-cli play %.2f, mpg123 -w %.2f, ratio %.2f (limit 1.20)\n' \
  "$ours" "$theirs" "$ratio"
# What starting pellmill-cli costs before it plays anything (loading its shared libraries), so the
# playing itself can be told apart from the program's start.
startup=$(for _ in $(seq "$runs"); do cpu "$bin/pellmill-cli" --help; done | median)
printf '  of which start-up (pellmill-cli --help) %.2f: playing alone %.2f, ratio %.2f\n' "$startup" \
  "$(echo "$ours - $startup" | bc -l)" "$(echo "($ours - $startup) / $theirs" | bc -l)"

if [ -x "$bin/player-jump-bench" ]; then
  # What the window thread waits for per jump, pause and stop, against closing and reopening the
  # device around each (the dummy driver plays in real time, 4096-frame periods).
  SDL_AUDIODRIVER=dummy "$bin/player-jump-bench" "$work/song.mp3" 30 2>&1 | grep -v "^CRITICAL"
fi
if [ -x "$bin/player-start-bench" ]; then
  SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE="$work/card2.raw" \
    "$bin/player-start-bench" "$work/song.mp3" 20 2>&1 | grep -v "^CRITICAL"
else
  echo "player-start-bench not built (configure with -DPELLMILL_BENCH=ON)"
fi
