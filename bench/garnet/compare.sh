#!/bin/sh
# Whole-process decoding time of MPEG audio files against mpg123, as ratios (ours / mpg123;
# at most 1.0 means at least as fast).
#
#   bench/garnet/compare.sh [BUILD_DIR]
#
# The decoder under test is `pellmill-cli decode --raw FILE /dev/null` when BUILD_DIR/bin has
# pellmill-cli, otherwise the benchmark driver `garnet-decode FILE > /dev/null` (configure with
# -DPELLMILL_BENCH=ON and build the target garnet-decode). Fixtures are made with sox, lame and
# ffmpeg in a temporary folder. Each command runs RUNS times (default 5); the best wall-clock time
# counts.
set -eu

build=${1:-build}
runs=${RUNS:-5}
bin="$build/bin"
for tool in sox lame ffmpeg mpg123; do
  command -v "$tool" >/dev/null 2>&1 || { echo "compare.sh: $tool is needed" >&2; exit 2; }
done
if [ -x "$bin/pellmill-cli" ]; then
  ours() { "$bin/pellmill-cli" decode --raw "$1" /dev/null >/dev/null; }
  label="pellmill-cli decode --raw"
elif [ -x "$bin/garnet-decode" ]; then
  ours() { "$bin/garnet-decode" "$1" >/dev/null; }
  label="garnet-decode"
else
  echo "compare.sh: neither $bin/pellmill-cli nor $bin/garnet-decode exists" >&2
  exit 2
fi
theirs() { mpg123 -q -s "$1" >/dev/null; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Three minutes of music-like sound: tones over pink noise.
sox -q -n -r 44100 -c 2 "$work/src.wav" synth 180 pinknoise vol 0.25 \
  synth 180 sine mix 220-880 vol 0.8
lame --quiet -b 128 -m j "$work/src.wav" "$work/l3_128k_js.mp3"
ffmpeg -loglevel error -y -i "$work/src.wav" -c:a mp2 -b:a 192k -f mp2 "$work/l2_192k_st.mp2"
lame --quiet --resample 22.05 -b 64 -m j "$work/src.wav" "$work/l3_22k_mpeg2.mp3"

# Best wall-clock seconds of a shell function over $runs runs.
best() {
  fn=$1 file=$2 best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    start=$(date +%s.%N)
    "$fn" "$file"
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

printf 'decoder: %s, best of %s runs\n' "$label" "$runs"
printf '%-18s %10s %10s %8s\n' file ours mpg123 ratio
for f in l3_128k_js.mp3 l2_192k_st.mp2 l3_22k_mpeg2.mp3; do
  a=$(best ours "$work/$f")
  b=$(best theirs "$work/$f")
  printf '%-18s %9.3fs %9.3fs %8.2f\n' "$f" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done
