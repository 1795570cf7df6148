#!/bin/sh
# Adding and the music search, driven like a person under a private X server: a folder and a
# missing file on the command line add the folder's songs of every type (WAV, MP3, FLAC, Ogg, Opus,
# M4A, DAC) and say, in one message, what was not added (the missing file, a damaged ".flac"); a
# second start hands over another folder; Ctrl+A searches the favourite folder and finds every
# type again, and the Undo of its message puts back the list the search replaced. The window's
# PELLMILL_TRACE lines say what the song list shows.
# Usage: add_search_xvfb.sh <path of pellmill>. Exit 77 (skipped) when Xvfb is not installed.
set -u
bin=$(dirname "$1")
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup
command -v ffmpeg >/dev/null 2>&1 || fail "ffmpeg is not installed (scripts/setup installs it)"

app=$XTEST_SCRATCH/app
music=$XTEST_SCRATCH/music
more=$XTEST_SCRATCH/more
mkdir -p "$app" "$music/sub" "$more"
cp -a "$bin/pellmill" "$bin/HiveConSvr" "$bin/SKINS" "$bin/DllFile" "$app/"
cp -a "$bin"/*.so "$bin"/*.qm "$app/" 2>/dev/null
printf '[PREFERENCE]\nISSEARCHHD=0\nSEARCHFAVOURFOLDER=%s\n' "$music" >"$app/pellmill.ini"

ff() { ffmpeg -v error -nostdin -y "$@" || fail "ffmpeg cannot make a song"; }
ff -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -ar 44100 "$music/a.wav"
ff -i "$music/a.wav" -c:a libmp3lame "$music/b.mp3"
ff -i "$music/a.wav" -c:a flac "$music/c.flac"
ff -i "$music/a.wav" -c:a libvorbis "$music/sub/d.ogg"
ff -i "$music/a.wav" -c:a libopus "$music/sub/e.opus"
ff -i "$music/a.wav" -c:a aac "$music/sub/f.m4a"
"$bin/pellmill-cli" job --kind dac --rate 44100 --channels 2 --bits 16 "$music/a.wav" \
  "$music/sub/g.dac" >/dev/null 2>&1 || fail "the suite cannot make a DAC file"
head -c 40000 /dev/urandom >"$music/noise.flac"
ff -f lavfi -i "sine=frequency=330:duration=1" "$more/x.wav"
cp "$more/x.wav" "$more/y.wav"
types='a\.wav|b\.mp3|c\.flac|sub/d\.ogg|sub/e\.opus|sub/f\.m4a|sub/g\.dac'

log=$XTEST_SCRATCH/window.log
xtest_log "$log"
skin=$app/SKINS/SKIN.ini

# 1. A folder and a missing file on the command line.
PELLMILL_TRACE=1 "$app/pellmill" "$music" "$XTEST_SCRATCH/gone.wav" >>"$log" 2>&1 &
app_pid=$!
xtest_track "$app_pid"
wait_until 60 "the window" window_of_program || fail "no window appeared"
wait_until 30 "the folder's songs" count_logged "^song [0-9]+ $music/($types)\$" 7 ||
  fail "the folder's songs were not all added"
wait_until 10 "the add's report" logged '^add 7 not added: 1 not found, 1 damaged' ||
  fail "no report of what was not added"
report_box() { xdotool search --onlyvisible --name '^Add Songs$' >/dev/null; }
wait_until 10 "the message" report_box || fail "the message saying what was not added is missing"
[ "$(xdotool search --onlyvisible --name '^Add Songs$' | wc -l)" -eq 1 ] || fail "more than one box"
# PELLMILL_SHOT=FILE.png keeps a picture of the screen with the message, to look at.
if [ -n "${PELLMILL_SHOT:-}" ]; then
  ffmpeg -v error -nostdin -y -f x11grab -i "$DISPLAY" -frames:v 1 "$PELLMILL_SHOT" ||
    echo "no screenshot taken"
fi
box=$(xdotool search --onlyvisible --name '^Add Songs$' | head -n 1)
xdotool windowfocus --sync "$box" key Return
wait_until 10 "the message to close" sh -c "! xdotool search --onlyvisible --name '^Add Songs\$'" ||
  fail "the message did not close"

# 2. A second start hands over another folder: both songs, nothing refused, no message.
timeout 30 "$app/pellmill" "$more" || fail "the second start failed"
wait_until 30 "the handed-over folder" logged '^add 2 $' || fail "the handed-over folder was not added"
count_logged "^song [0-9]+ $more/(x|y)\.wav\$" 2 || fail "the handed-over songs are not listed"

# 3. Ctrl+A: the search of the favourite folder replaces the list with every type of song.
window_of_program
xdotool windowfocus --sync "$window" key ctrl+a
found_box() { xdotool search --onlyvisible --name '^TuneShift$' >/dev/null; }
wait_until 60 "the search's message" found_box || fail "the search did not end with its message"
count_logged "^song [0-9]+ $music/($types)\$" 14 || fail "the search did not find every type"
if logged "^song [0-9]+ $music/noise\.flac\$"; then fail "the damaged file was listed"; fi

# 4. Undo (Alt+U) puts back the nine songs the search replaced.
box=$(xdotool search --onlyvisible --name '^TuneShift$' | head -n 1)
xdotool windowfocus --sync "$box" key alt+u
wait_until 10 "the list to come back" logged '^search undone 9$' || fail "Undo did not put the list back"

click_button 50071
wait_gone 30 "$app_pid" || fail "the close button did not end the program"
wait "$app_pid" || fail "the program exited with $?"
xtest_pass
