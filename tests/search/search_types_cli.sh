#!/bin/sh
# pellmill-cli search finds a song of every type a decoder plug-in reads (WAV, MP3, FLAC, Ogg,
# Opus, M4A, DAC, WMA), not only the classic music types, and leaves out a file whose decoder
# cannot read it (random bytes named .flac) and files of no music type.
# Usage: search_types_cli.sh <path of pellmill-cli>. Exit 77 (skipped) without ffmpeg.
set -u
cli=$1
command -v ffmpeg >/dev/null 2>&1 || { echo "skipped: ffmpeg is not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/pellmill-search-XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
music=$dir/music
mkdir -p "$music/sub/deeper" "$dir/runtime"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime"

ff() { ffmpeg -v error -nostdin -y "$@" || fail "ffmpeg cannot make $(eval echo \${$#})"; }
ff -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -ar 44100 "$music/a.wav"
ff -i "$music/a.wav" -c:a libmp3lame "$music/b.mp3"
ff -i "$music/a.wav" -c:a flac "$music/c.flac"
ff -i "$music/a.wav" -c:a libvorbis "$music/sub/d.ogg"
ff -i "$music/a.wav" -c:a libopus "$music/sub/e.opus"
ff -i "$music/a.wav" -c:a aac "$music/sub/f.m4a"
ff -i "$music/a.wav" -c:a wmav2 "$music/sub/deeper/h.wma"
"$cli" job --kind dac --rate 44100 --channels 2 --bits 16 "$music/a.wav" "$music/sub/deeper/g.dac" \
  >/dev/null 2>&1 || fail "the suite cannot make a DAC file"
head -c 40000 /dev/urandom >"$music/noise.flac"
echo "not music" >"$music/notes.txt"

found=$("$cli" search "$music" 2>"$dir/err") || fail "search failed: $(cat "$dir/err")"
expected="$music/a.wav
$music/b.mp3
$music/c.flac
$music/sub/d.ogg
$music/sub/e.opus
$music/sub/f.m4a
$music/sub/deeper/g.dac
$music/sub/deeper/h.wma"
sorted=$(printf '%s\n' "$found" | LC_ALL=C sort)
[ "$sorted" = "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ] ||
  fail "found:
$sorted"
grep -q "^Find 8 files" "$dir/err" || fail "summary: $(cat "$dir/err")"

# Narrowed to one type by the pattern, as the "Search Song" dialog does it.
only=$("$cli" search --pattern '*.opus' "$music" 2>/dev/null)
[ "$only" = "" ] || fail "'*.opus' entered the folder sub, which it does not match: $only"
only=$("$cli" search --pattern '*.opus' "$music/sub" 2>/dev/null)
[ "$only" = "$music/sub/e.opus" ] || fail "'*.opus' in sub found: $only"
echo PASS
