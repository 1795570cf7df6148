#!/usr/bin/env bash
# CPU time of `pellmill-cli play` of a 3-minute MP3 to SDL's disk driver against `mpg123 -w` of
# the same file (limit: 1.2 times), and the player's start-up latency (limit: 100 ms).
# The disk driver sleeps SDL_DISKAUDIODELAY ms after each period (by default a period's time, so
# it plays in real time). Without a terminal, play asks for 32768-frame periods (743 ms at 44.1
# kHz); the bench lets the driver sleep DELAY ms per period (default 8: about 90 times real time).
# The delay must leave the player time to keep up: a driver that runs dry plays silence and
# writes it to its file, which costs CPU time a real card never asks for. The bench therefore
# reports how many bytes of silence the card got beyond the song; at 0 the figure is a fair one.
# With REALTIME=1 it plays once more in real time (3 minutes) and reports that run as well.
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

delay="${DELAY:-8}"
silence="$work/silence"
: >"$silence"
ours=$(for _ in $(seq "$runs"); do
  rm -f "$work/card.raw"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY="$delay" SDL_DISKAUDIOFILE="$work/card.raw" \
    cpu "$bin/pellmill-cli" play "$work/song.mp3"
  stat -c %s "$work/card.raw" >>"$silence"
done | median)
theirs=$(for _ in $(seq "$runs"); do
  cpu mpg123 -q -w "$work/mpg123.wav" "$work/song.mp3"
done | median)
ratio=$(echo "$ours / $theirs" | bc -l)
# The song's PCM: mpg123's WAV less its 44-byte header.
pcm=$(($(stat -c %s "$work/mpg123.wav") - 44))
extra=$(sort -n "$silence" | tail -1)
printf 'play 3-minute MP3, CPU seconds: pellmill-cli play %.2f, mpg123 -w %.2f, ratio %.2f (limit 1.20)\n' \
  "$ours" "$theirs" "$ratio"
printf '  the card got at most %d bytes beyond the song'"'"'s %d (silence while the player fell behind, %d ms per period)\n' \
  "$((extra - pcm))" "$pcm" "$delay"
if [ "${REALTIME:-0}" = 1 ]; then
  rm -f "$work/card.raw"
  rt=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/card.raw" cpu "$bin/pellmill-cli" play "$work/song.mp3")
  printf '  in real time: pellmill-cli play %.2f, ratio %.2f, %d bytes beyond the song\n' "$rt" \
    "$(echo "$rt / $theirs" | bc -l)" "$(($(stat -c %s "$work/card.raw") - pcm))"
fi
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
