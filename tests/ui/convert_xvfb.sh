#!/bin/sh
# The window converts, driven like a person under a private X server: two songs on the command
# line, a third (and a fourth) handed over by a second start, the fourth deleted before the batch;
# a click on "Convert to MP3", Return on the confirm dialog, and every song reaches "100%" with an
# output of the chosen rate and channels, while the deleted one shows "Convert Failed!". A second
# batch stopped in the middle, and a third cut short by closing the window (it asks first; the
# answer is "stop and quit"), leave no server and no partial output. The window's PELLMILL_TRACE lines say what the song list shows.
# Usage: convert_xvfb.sh <path of pellmill>. Exit 77 (skipped) when Xvfb is not installed.
set -u
bin=$(dirname "$1")
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup
for tool in sox lame ffprobe pgrep; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
done

# A program folder of the test's own: the settings live beside the program.
app=$XTEST_SCRATCH/app
music=$XTEST_SCRATCH/music
out=$XTEST_SCRATCH/out
mkdir -p "$app" "$music"
cp -a "$bin/pellmill" "$bin/HiveConSvr" "$bin/SKINS" "$bin/DllFile" "$app/"
cp -a "$bin"/*.so "$bin"/*.qm "$app/" 2>/dev/null
# Entry 17 of the MP3 list: 22050 Hz, 128 kbps, mono.
printf '[PREFERENCE]\nOUTMP3PATH=%s\nOUTMP3FORMAT=17\nMULTHREADNUM=3\n' "$out" >"$app/pellmill.ini"

sox -n -r 44100 -c 2 "$music/a.wav" synth 3 sine 440 || fail "sox cannot make songs"
sox -n -r 48000 -c 2 "$music/b.wav" synth 3 sine 550
sox -n -r 44100 -c 2 "$music/c.wav" synth 3 sine 660
lame --quiet -b 128 "$music/c.wav" "$music/c.mp3" && rm "$music/c.wav"
sox -n -r 44100 -c 1 "$music/d.wav" synth 2 sine 330
for n in 1 2 3; do sox -n -r 44100 -c 2 "$music/long$n.wav" synth 90 sine $((300 + n * 100)); done

log=$XTEST_SCRATCH/window.log
xtest_log "$log"
skin=$app/SKINS/SKIN.ini
# Presses Return in the confirm dialog once it is shown.
confirm() {
  dialog=
  dialog_shown() {
    dialog=$(xdotool search --onlyvisible --name "Confirm information" 2>/dev/null | head -n 1)
    [ -n "$dialog" ]
  }
  wait_until 30 "the confirm dialog" dialog_shown || fail "no confirm dialog"
  xdotool windowfocus --sync "$dialog" key Return
}
servers_of_app() { pgrep -f "^$app/HiveConSvr" >/dev/null; }
no_servers() { ! servers_of_app; }
no_partial_output() {
  left=$(find "$out" -name '*.part' 2>/dev/null)
  [ -z "$left" ] || fail "partial output left: $left"
}
start_window() {
  PELLMILL_TRACE=1 "$app/pellmill" "$@" >>"$log" 2>&1 &
  app_pid=$!
  xtest_track "$app_pid"
  wait_until 60 "the window" window_of_program || fail "no window appeared"
}
close_window() {
  click_button 50071
  wait_gone 30 "$app_pid" || fail "the close button did not end the program"
  wait "$app_pid"
  rc=$?
  [ $rc -eq 0 ] || fail "program exited with $rc"
}

# 1. Two songs on the command line, two handed over; the last one deleted; convert to MP3.
started=$(now_ms)
start_window "$music/a.wav" "$music/b.wav"
timeout 30 "$app/pellmill" "$music/c.mp3" "$music/d.wav" || fail "the second start failed"
wait_until 30 "the handed-over songs" count_logged '^song [0-9]+ ' 4 || fail "songs missing"
rm "$music/d.wav"
click_button 50057
confirm
wait_until 60 "the first batch to end" logged '^batch ended' || fail "the batch did not end"
for song in a b c; do
  logged "^status [0-9]+ \[100%\] ($music/)?$song\.(wav|mp3)\$" || fail "$song did not reach 100%"
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels \
    -of default=noprint_wrappers=1 "$out/$song.mp3") || fail "no valid output for $song"
  echo "$probe" | grep -qx 'sample_rate=22050' || fail "$song: $probe"
  echo "$probe" | grep -qx 'channels=1' || fail "$song: $probe"
done
logged "^status 4 \[Convert Failed!\] ($music/)?d\.wav: " || fail "the deleted song did not fail"
[ ! -e "$out/d.mp3" ] || fail "the deleted song has an output"
no_partial_output
echo "first batch: 3 converted, the deleted song failed, $(($(now_ms) - started)) ms"
close_window

# 2. Long songs, stopped in the middle.
: >"$log"
start_window "$music/long1.wav" "$music/long2.wav" "$music/long3.wav"
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 3 || fail "songs missing"
click_button 50057
confirm
wait_until 60 "a song under way" logged '^status [0-9]+ \[ *([2-9]|[1-9][0-9])%\]' ||
  fail "no song got under way"
logged '^batch ended' && fail "the batch ended before it could be stopped"
click_button 50069
wait_until 30 "the stop" logged '^batch ended' || fail "the stop did not end the batch"
wait_until 30 "the servers to end" no_servers || fail "servers still run after the stop"
kill -0 "$app_pid" 2>/dev/null || fail "the window ended with the stop"
no_partial_output
echo "stopped batch: no server, no partial output"

# 3. The window closed during a batch (the question answered "stop and quit") ends it in the
# same order.
: >"$log"
rm -f "$out"/long*.mp3
click_button 50057
confirm
wait_until 60 "a song under way" logged '^status [0-9]+ \[ *([2-9]|[1-9][0-9])%\]' ||
  fail "no song got under way"
click_button 50071
question=
question_shown() {
  question=$(xdotool search --onlyvisible --name '^Quit$' 2>/dev/null | head -n 1)
  [ -n "$question" ]
}
wait_until 30 "the question" question_shown || fail "closing during a batch did not ask"
xdotool windowfocus --sync "$question" key alt+s
wait_gone 30 "$app_pid" || fail "stop and quit did not end the program"
wait "$app_pid"
rc=$?
[ $rc -eq 0 ] || fail "program exited with $rc"
wait_until 30 "the servers to end" no_servers || fail "servers still run after closing"
no_partial_output
for f in "$out"/long*.mp3; do
  [ -e "$f" ] || continue
  # A song that finished before the close is whole.
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  [ "${d%%.*}" -ge 89 ] || fail "$f is cut short ($d s)"
done
echo "closed during a batch: no server, no partial output"
xtest_pass
