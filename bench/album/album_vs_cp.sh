#!/usr/bin/env bash
# Building a 100 MB album (pellmill-cli album) and unpacking it (the album's --extract) against
# `cp` of the same files on this machine (limit: 1.5 times each). Wall-clock medians of RUNS runs,
# each writing to a fresh name in the same folder, the files warm in the page cache for both.
# Both copy in the kernel where the file system allows (copy_file_range), and neither syncs.
#   bench/album/album_vs_cp.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/album-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Ten songs of 10 MB: the builder copies bytes and never decodes, so their content does not
# matter for the time.
mkdir "$work/songs"
for i in $(seq 0 9); do head -c 10000000 /dev/urandom >"$work/songs/song$i.mp3"; done
songs=("$work"/songs/*.mp3)

. "$(dirname "$0")/../lib.sh"

build_album=$(for r in $(seq "$runs"); do
  timed "$bin/pellmill-cli" album "$work/a$r.run" "${songs[@]}"
done | median)
build_cp=$(for r in $(seq "$runs"); do
  mkdir "$work/c$r"
  timed cp "$bin/Unfurl" "${songs[@]}" "$bin/Chorale" "$work/c$r/"
done | median)
unpack_album=$(for r in $(seq "$runs"); do
  timed "$work/a1.run" --extract "$work/x$r"
done | median)
unpack_cp=$(for r in $(seq "$runs"); do
  mkdir "$work/y$r"
  timed cp "${songs[@]}" "$bin/Chorale" "$work/y$r/"
done | median)

printf 'album size: %s bytes\n' "$(stat -c %s "$work/a1.run")"
printf 'build:  %.3f s, cp %.3f s, ratio %.2f (limit 1.5)\n' "$build_album" "$build_cp" \
  "$(echo "$build_album / $build_cp" | bc -l)"
printf 'unpack: %.3f s, cp %.3f s, ratio %.2f (limit 1.5)\n' "$unpack_album" "$unpack_cp" \
  "$(echo "$unpack_album / $unpack_cp" | bc -l)"
