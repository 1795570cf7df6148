#!/usr/bin/env bash
# Whole process against whole process: `pellmill-cli decode IN OUT.wav` through jasper against
# `ffmpeg -i IN -ac 2 -f s16le -` on the same 3-minute files: a 5.1 AC-3 file at 448 kbit/s and
# DVD VOBs whose sound is AC-3 5.1, LPCM 16-bit stereo and MPEG audio layer II. Prints the median
# wall time of each and their ratio (the target is at most 1.3).
#   bench/jasper/jasper_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
surround="aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*550*t)|0.3*sin(2*PI*330*t)|0.2*sin(2*PI*60*t)|0.3*sin(2*PI*880*t)|0.3*sin(2*PI*990*t):s=48000:d=180:c=5.1"
"${ff[@]}" -f lavfi -i "$surround" -f lavfi -i "anoisesrc=d=180:r=48000:a=0.1" \
  -filter_complex "[1]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[n];[0][n]amix=2" \
  -c:a ac3 -b:a 448k "$work/surround.ac3"
video="testsrc=size=320x240:rate=25:duration=180"
"${ff[@]}" -f lavfi -i "$video" -i "$work/surround.ac3" -c:v mpeg2video -b:v 2M -c:a copy \
  -f dvd "$work/ac3.vob"
"${ff[@]}" -i "$work/surround.ac3" -ac 2 -c:a pcm_dvd -sample_fmt s16 -f dvd "$work/lpcm.vob"
"${ff[@]}" -i "$work/surround.ac3" -ac 2 -c:a mp2 -b:a 224k -f dvd "$work/mpa.vob"

. "$(dirname "$0")/../lib.sh"

printf '%-13s %10s %10s %7s\n' input ours ffmpeg ratio
for name in surround.ac3 ac3.vob lpcm.vob mpa.vob; do
  in="$work/$name"
  ours_bytes=$("$bin/pellmill-cli" decode --raw "$in" - | wc -c)
  ff_bytes=$(ffmpeg -nostdin -loglevel fatal -i "$in" -vn -ac 2 -f s16le - | wc -c)
  echo "$name: pellmill-cli gives $ours_bytes bytes, ffmpeg $ff_bytes" >&2
  ours=$(for _ in $(seq "$runs"); do timed "$bin/pellmill-cli" decode "$in" "$work/out.wav"; done |
    median)
  theirs=$(for _ in $(seq "$runs"); do
    timed ffmpeg -nostdin -loglevel fatal -i "$in" -ac 2 -f s16le -
  done | median)
  printf '%-13s %9.3fs %9.3fs %7.2f\n' "$name" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
done
