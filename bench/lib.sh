# Shared by the whole-command benchmarks: source it after setting `set -euo pipefail`.

# The median of the numbers on standard input, one per line.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Wall-clock seconds of one run of a command, its output discarded.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# linked_songs DIR COUNT SECONDS TREMOLO...: DIR/song001.wav and on, COUNT hard links of one
# music-like WAV (pink noise and a 440 Hz tone under the given tremolo, 44100 Hz stereo): many
# songs for a batch take one file's space, and the time does not depend on their content.
linked_songs() {
  local dir=$1 count=$2 seconds=$3
  shift 3
  mkdir -p "$dir"
  sox -n -r 44100 -c 2 -b 16 "$dir/.song.wav" synth "$seconds" pinknoise sine 440 tremolo "$@" \
    gain -n -6 2>/dev/null
  for i in $(seq -w 1 "$count"); do ln "$dir/.song.wav" "$dir/song$i.wav"; done
  rm "$dir/.song.wav"
}
