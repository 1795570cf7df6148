#!/usr/bin/env bash
# Makes the fixtures of the jasper tests in the folder given as $1: an AC-3 5.1 file, program
# streams (DVD VOB) with LPCM 16/24-bit, six-channel LPCM, AC-3, MPEG audio and two sound streams,
# and beside some of them what ffmpeg itself decodes from them, for comparison.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# Different tones per channel, so a swapped, lost or mixed channel shows.
stereo="aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:d=3"
surround="aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.3*sin(2*PI*330*t)|0.2*sin(2*PI*60*t)|0.3*sin(2*PI*880*t)|0.3*sin(2*PI*990*t):s=48000:d=3:c=5.1"

"${ff[@]}" -f lavfi -i "$surround" -c:a ac3 -b:a 448k surround.ac3
"${ff[@]}" -i surround.ac3 -ac 2 -f s16le surround.ac3.s16
"${ff[@]}" -f lavfi -i "$stereo" -c:a ac3 -b:a 192k stereo.ac3
"${ff[@]}" -f lavfi -i "$stereo" -c:a pcm_dvd -sample_fmt s16 -f dvd lpcm16.vob
"${ff[@]}" -i lpcm16.vob -f s16le lpcm16.vob.s16
"${ff[@]}" -f lavfi -i "$stereo" -c:a pcm_dvd -sample_fmt s32 -f dvd lpcm24.vob
"${ff[@]}" -i lpcm24.vob -f s32le lpcm24.vob.s32
"${ff[@]}" -f lavfi -i "$surround" -c:a pcm_dvd -sample_fmt s16 -f dvd lpcm6.vob
"${ff[@]}" -f lavfi -i "$stereo" -c:a ac3 -b:a 192k -f dvd ac3.vob
"${ff[@]}" -f lavfi -i "$stereo" -c:a mp2 -b:a 192k -f dvd mpa.vob
"${ff[@]}" -f lavfi -i "sine=f=440:r=44100:d=3" -c:a mp2 -b:a 128k -f mpeg mpeg1.mpg
"${ff[@]}" -f lavfi -i "$stereo" -f lavfi -i "$surround" -map 0 -map 1 -c:a:0 mp2 -b:a:0 192k \
  -c:a:1 ac3 -b:a:1 448k -f dvd two.vob
touch stamp
