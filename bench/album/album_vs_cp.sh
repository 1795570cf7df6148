#!/usr/bin/env bash
# Building a 100 MB album (pellmill-cli album) and unpacking it (the album's --extract) against
# `cp` of the same files on this machine (limit: 1.5 times each). Wall-clock medians of RUNS runs,
# each writing to a fresh name in the same folder, the files warm in the page cache for both.
# The builder syncs the album before it moves it into place (a crash never leaves a cut album
# under its final name), so the build is also set against `cp` followed by `sync` of the copied
# files: the same durability.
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
# cp, then every copied file synced to the disk.
cp_sync() {
  local dest="${!#}"
  cp "$@" && sync "$dest"/*
}
build_cp_sync=$(for r in $(seq "$runs"); do
  mkdir "$work/s$r"
  timed cp_sync "$bin/Unfurl" "${songs[@]}" "$bin/Chorale" "$work/s$r/"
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
printf 'build:  %.3f s, cp+sync %.3f s, ratio %.2f (the same durability)\n' "$build_album" \
  "$build_cp_sync" "$(echo "$build_album / $build_cp_sync" | bc -l)"
printf 'unpack: %.3f s, cp %.3f s, ratio %.2f (limit 1.5)\n' "$unpack_album" "$unpack_cp" \
  "$(echo "$unpack_album / $unpack_cp" | bc -l)"
