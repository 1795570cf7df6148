#!/usr/bin/env bash
# A resumed batch against converting only what is missing: `pellmill-cli convert --resume` of N
# songs into a folder where 90 % of the outputs are complete already (so it converts the other
# 10 %), against `pellmill-cli convert` of only those 10 % into a fresh folder. Both MP3, two
# workers. Prints the median wall time of each and their ratio: what skipping costs per song (the
# song's add, its plan and the journal's look-up) beside the conversions themselves.
#   bench/resume/resume_vs_missing.sh [BUILD_DIR] [SONGS] [SECONDS_PER_SONG] [RUNS]
# The songs are hard links of one tone, so a thousand one-minute songs take one file's space.
set -euo pipefail
build="${1:-build}"
songs="${2:-1000}"
length="${3:-60}"
runs="${4:-3}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../lib.sh"

linked_songs "$work/in" "$songs" "$length" 3 40
missing=$((songs / 10))
# The songs whose outputs are taken away before each resumed run: every tenth.
ls "$work/in" | awk 'NR % 10 == 0' >"$work/missing.txt"

# The first, full run writes every output and the journal.
"$bin/pellmill-cli" convert --to mp3 --format 4 --jobs 2 --resume --out "$work/out" \
  "$work"/in/*.wav >/dev/null 2>&1

resumed_once() {
  while read -r name; do rm -f "$work/out/${name%.wav}.mp3"; done <"$work/missing.txt"
  timed "$bin/pellmill-cli" convert --to mp3 --format 4 --jobs 2 --resume --out "$work/out" \
    "$work"/in/*.wav
}
missing_once() {
  rm -rf "$work/fresh"
  local files=()
  while read -r name; do files+=("$work/in/$name"); done <"$work/missing.txt"
  timed "$bin/pellmill-cli" convert --to mp3 --format 4 --jobs 2 --out "$work/fresh" "${files[@]}"
}

resumed=$(for _ in $(seq "$runs"); do resumed_once; done | median)
only_missing=$(for _ in $(seq "$runs"); do missing_once; done | median)
count=$(ls "$work/out" | grep -c '\.mp3$')
echo "songs: $songs of ${length} s, $missing missing, outputs after the resumed runs: $count"
printf 'resumed batch (converts %d, skips %d): %.2f s\n' "$missing" $((songs - missing)) "$resumed"
printf 'only the missing songs:              %.2f s\n' "$only_missing"
printf 'ratio resumed / only missing:        %.3f (target at most 1.05)\n' \
  "$(echo "$resumed / $only_missing" | bc -l)"
