#!/usr/bin/env bash
# Makes the media fixtures of the FFmpeg-based decoders in the folder given as $1: short files of
# every format the suite reads through FFmpeg, and next to each the PCM that ffmpeg itself decodes
# from it (<file>.s16: 16-bit little-endian, at most two channels) for comparison.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# Two different tones, left and right, so a swapped or mixed channel shows.
stereo44="aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=3"
surround48="aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.3*sin(2*PI*330*t)|0.2*sin(2*PI*60*t)|0.3*sin(2*PI*880*t)|0.3*sin(2*PI*990*t):s=48000:d=3:c=5.1"
mono22="aevalsrc=0.5*sin(2*PI*440*t):s=22050:d=3"
video="testsrc=size=64x48:rate=10:duration=3"

make() {  # make <file> <ffmpeg arguments...>
  local file=$1
  shift
  "${ff[@]}" "$@" "$file"
}
make tone.mp3 -f lavfi -i "$stereo44" -c:a libmp3lame -b:a 128k
make tone.flac -f lavfi -i "$stereo44" -c:a flac
make mono.flac -f lavfi -i "$mono22" -c:a flac
make tone.ogg -f lavfi -i "$stereo44" -c:a libvorbis -q:a 4
make tone.opus -f lavfi -i "$stereo44" -c:a libopus -b:a 96k
make tone.m4a -f lavfi -i "$stereo44" -c:a aac -b:a 128k
make surround.m4a -f lavfi -i "$surround48" -c:a aac -b:a 256k
make tone.aiff -f lavfi -i "$stereo44" -c:a pcm_s16be
make tone.au -f lavfi -i "$stereo44" -c:a pcm_s16be
make tone.wv -f lavfi -i "$stereo44" -c:a wavpack
make tone.mka -f lavfi -i "$stereo44" -c:a libvorbis
make film_pcm.avi -f lavfi -i "$video" -f lavfi -i "$stereo44" -c:v mjpeg -c:a pcm_s16le -shortest
make film_mp3.avi -f lavfi -i "$video" -f lavfi -i "$stereo44" -c:v mjpeg -c:a libmp3lame -b:a 128k -shortest
make speech.rm -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)*sin(2*PI*3*t):s=8000:d=3" -c:a real_144 -ac 1
make v1.wma -f lavfi -i "$stereo44" -c:a wmav1 -b:a 128k
make v2.wma -f lavfi -i "$stereo44" -c:a wmav2 -b:a 128k
make four_minutes.wma -f lavfi -i "sine=f=440:r=22050:d=240" -c:a wmav2 -b:a 32k
long_title=$(printf 'A title far longer than any field it is copied into, %.0s' 1 2 3 4 5 6)
make titled.wma -f lavfi -i "$stereo44" -c:a wmav2 -b:a 64k -metadata title="$long_title" \
  -metadata author="Someone" -metadata copyright="(c) nobody"
make clip.wmv -f lavfi -i "$video" -f lavfi -i "$stereo44" -c:v wmv2 -c:a wmav2 -b:a 128k -shortest

for f in *.flac *.ogg *.opus *.m4a *.aiff *.au *.wv *.mka *.avi *.rm v?.wma *.wmv; do
  channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$f")
  layout=()
  if [ "$channels" -gt 2 ]; then layout=(-ac 2); fi
  "${ff[@]}" -i "$f" -vn "${layout[@]}" -f s16le "$f.s16"
done
touch stamp
