#!/usr/bin/env bash
# The music search's walk over a generated tree of 100,000 files in 5,000 folders against
# `find ROOT -type f -iname '*.mp3'` on the same tree (limit: 1.5 times), wall-clock medians of
# RUNS runs with the tree warm in the page cache for both; then the time until the first 1,000
# found songs are in the song list (each song opened by its decoder, as when added by hand).
#   bench/search/search_vs_find.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bench="$(cd "$build/bench" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/search-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/../lib.sh"

# One short real MP3 and one text file, hard-linked under every name: 50 x 100 folders of 20
# files, half of them songs.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -ac 1 -ar 22050 \
  -c:a libmp3lame -b:a 32k "$work/song.mp3"
echo notes >"$work/notes.txt"
root="$work/tree"
mkdir -p "$root/artist0/album0"
for s in $(seq 0 9); do
  ln "$work/song.mp3" "$root/artist0/album0/track$s.mp3"
  ln "$work/notes.txt" "$root/artist0/album0/cover$s.txt"
done
for b in $(seq 1 99); do cp -al "$root/artist0/album0" "$root/artist0/album$b"; done
for a in $(seq 1 49); do cp -al "$root/artist0" "$root/artist$a"; done
files=$(find "$root" -type f | wc -l)
folders=$(find "$root" -mindepth 1 -type d | wc -l)

# Warm both.
find "$root" -type f -iname '*.mp3' >/dev/null
found=$("$bench/search_bench" walk "$root")

walk=$(for r in $(seq "$runs"); do timed "$bench/search_bench" walk "$root"; done | median)
findt=$(for r in $(seq "$runs"); do timed find "$root" -type f -iname '*.mp3'; done | median)
read -r first total listed < <("$bench/search_bench" first "$root" 1000)

ratio=$(echo "$walk / $findt" | bc -l)
printf 'tree: %d files in %d folders; the walk found %d songs\n' "$files" "$folders" "$found"
printf 'walk %.3f s, find %.3f s: %.2f times find (limit 1.50)\n' "$walk" "$findt" "$ratio"
printf 'whole search: first 1,000 songs in the list after %.0f ms, all %d after %.0f ms\n' \
  "$first" "$listed" "$total"
if (($(echo "$ratio > 1.5" | bc -l))); then
  echo "FAIL: the walk takes more than 1.5 times find" >&2
  exit 1
fi
