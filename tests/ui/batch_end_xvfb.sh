#!/bin/sh
# Every row of a batch ends in its true state in the real window, driven like a person under a
# private X server:
# 1. the output folder has no room (a 1 MB tmpfs when this test may mount one, otherwise a file
#    size limit on the window and its servers): every song ends "Convert Failed!" with the
#    reason, and no percent shows after it;
# 2. a batch stopped in the middle: every song ends "Cancelled";
# 3. closing the window during a batch asks first: "go on" keeps it converting, "stop and quit"
#    ends the program with no server and no partial output left;
# 4. SIGTERM during a batch ends the program as cleanly, without a question.
# The window's PELLMILL_TRACE lines say what the song list shows.
# Usage: batch_end_xvfb.sh <path of pellmill>. Exit 77 (skipped) when Xvfb is not installed.
set -u
bin=$(dirname "$1")
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup
for tool in sox pgrep; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
done

app=$XTEST_SCRATCH/app
music=$XTEST_SCRATCH/music
out=$XTEST_SCRATCH/out
mkdir -p "$app" "$music" "$out"
cp -a "$bin/pellmill" "$bin/HiveConSvr" "$bin/SKINS" "$bin/DllFile" "$app/"
cp -a "$bin"/*.so "$bin"/*.qm "$app/" 2>/dev/null
# One song at a time, so that a stop finds songs converting and songs still queued.
printf '[PREFERENCE]\nOUTWAVPATH=%s\nOUTWAVFORMAT=4\nOUTMP3PATH=%s\nMULTHREADNUM=1\n' "$out" "$out" \
  >"$app/pellmill.ini"

# Each song's output (10 s of 44.1 kHz stereo, 1.7 MB) is larger than the room there is.
for n in 1 2 3; do
  sox -n -r 44100 -c 2 "$music/song$n.wav" synth 10 sine $((300 + n * 100)) ||
    fail "sox cannot make songs"
done
# Ten minutes each, converted to MP3: seconds of work per song on any machine.
for n in 1 2 3; do sox -n -r 8000 -c 1 "$music/long$n.wav" synth 600 sine $((300 + n * 100)); done

log=$XTEST_SCRATCH/window.log
xtest_log "$log"
skin=$app/SKINS/SKIN.ini

mounted=0
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m tmpfs "$out" 2>/dev/null; then
  mounted=1
  trap 'rc=$?; umount "$out" 2>/dev/null; (exit $rc); xtest_cleanup' EXIT
fi

confirm() {
  dialog=
  dialog_shown() {
    dialog=$(xdotool search --onlyvisible --name "Confirm information" 2>/dev/null | head -n 1)
    [ -n "$dialog" ]
  }
  wait_until 30 "the confirm dialog" dialog_shown || fail "no confirm dialog"
  xdotool windowfocus --sync "$dialog" key Return
}
question=
question_shown() {
  question=$(xdotool search --onlyvisible --name '^Quit$' 2>/dev/null | head -n 1)
  [ -n "$question" ]
}
no_question() { ! question_shown; }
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
# The last status the window showed for a song (the row's file name, with or without its folder).
last_status() {
  grep -E "^status [0-9]+ \[[^]]*\] (.*/)?$1(: .*)?\$" "$log" | tail -n 1
}
shot() {
  command -v ffmpeg >/dev/null 2>&1 || return 0
  ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$1" 2>/dev/null
}

# 1. No room for the outputs.
if [ $mounted -eq 1 ]; then
  start_window "$music/song1.wav" "$music/song2.wav" "$music/song3.wav"
  room="a full 1 MB tmpfs"
else
  # The window and its servers may write no file beyond 1 MB (512 KB where the shell counts in
  # 512-byte blocks); the servers ignore the signal and see the write fail.
  (ulimit -f 1024 && exec env PELLMILL_TRACE=1 "$app/pellmill" "$music/song1.wav" \
    "$music/song2.wav" "$music/song3.wav") >>"$log" 2>&1 &
  app_pid=$!
  xtest_track "$app_pid"
  wait_until 60 "the window" window_of_program || fail "no window appeared"
  room="a file size limit"
fi
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 3 || fail "songs missing"
click_button 50056
confirm
wait_until 60 "the batch to end" logged '^batch ended' || fail "the batch did not end"
# Reports still on their way may come after the end: give them a moment to do harm.
sleep 1
for n in 1 2 3; do
  line=$(last_status "song$n\\.wav")
  echo "$line" | grep -qE '\[Convert Failed!\] .+: .+' || fail "song$n ends with: $line"
done
[ -z "$(find "$out" -name '*.wav')" ] || fail "an output was left: $(ls "$out")"
no_partial_output
[ -n "${PELLMILL_SHOTS:-}" ] && shot "$PELLMILL_SHOTS/full-disk.png"
echo "no room ($room): every song failed with its reason: $(last_status 'song1\.wav')"
kill "$app_pid"
wait_gone 30 "$app_pid" || fail "the window did not end on SIGTERM"
if [ $mounted -eq 1 ]; then umount "$out" && mounted=0; fi

# 2. Stopped in the middle.
: >"$log"
start_window "$music/long1.wav" "$music/long2.wav" "$music/long3.wav"
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 3 || fail "songs missing"
click_button 50057
confirm
wait_until 60 "a song under way" logged '^status [0-9]+ \[ *([2-9]|[1-9][0-9])%\]' ||
  fail "no song got under way"
click_button 50069
wait_until 30 "the stop" logged '^batch ended' || fail "the stop did not end the batch"
sleep 1
# The song under way and those queued end "Cancelled"; none keeps a percent.
for n in 1 2 3; do
  line=$(last_status "long$n\\.wav")
  echo "$line" | grep -q '\[Cancelled\]' || fail "long$n ends with: $line"
done
wait_until 30 "the servers to end" no_servers || fail "servers still run after the stop"
no_partial_output
[ -n "${PELLMILL_SHOTS:-}" ] && shot "$PELLMILL_SHOTS/stopped.png"
echo "stopped batch: every song cancelled, no server, no partial output"

# 3. Closing during a batch asks; "go on" keeps converting, "stop and quit" ends the program.
: >"$log"
rm -f "$out"/*.mp3
click_button 50057
confirm
wait_until 60 "a song under way" logged '^status [0-9]+ \[ *([2-9]|[1-9][0-9])%\]' ||
  fail "no song got under way"
click_button 50071
wait_until 30 "the question" question_shown || fail "closing during a batch did not ask"
xdotool windowfocus --sync "$question" key Escape
wait_until 30 "the question to go" no_question || fail "the question stayed"
kill -0 "$app_pid" 2>/dev/null || fail "going on ended the program"
logged '^batch ended' && fail "going on ended the batch"
servers_of_app || fail "going on stopped the servers"
click_button 50071
wait_until 30 "the question" question_shown || fail "the second close did not ask"
[ -n "${PELLMILL_SHOTS:-}" ] && shot "$PELLMILL_SHOTS/close-question.png"
xdotool windowfocus --sync "$question" key alt+s
wait_gone 30 "$app_pid" || fail "stop and quit did not end the program"
wait "$app_pid"
rc=$?
[ $rc -eq 0 ] || fail "program exited with $rc"
wait_until 30 "the servers to end" no_servers || fail "servers still run after quitting"
no_partial_output
echo "close during a batch: asked; going on kept it, stop and quit ended it cleanly"

# 4. SIGTERM during a batch asks nothing and ends the program the same clean way.
: >"$log"
rm -f "$out"/*.mp3
start_window "$music/long1.wav" "$music/long2.wav" "$music/long3.wav"
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 3 || fail "songs missing"
click_button 50057
confirm
wait_until 60 "a song under way" logged '^status [0-9]+ \[ *([2-9]|[1-9][0-9])%\]' ||
  fail "no song got under way"
kill -TERM "$app_pid"
wait_gone 30 "$app_pid" || fail "SIGTERM during a batch did not end the program"
question_shown && fail "SIGTERM asked a question"
wait_until 30 "the servers to end" no_servers || fail "servers still run after SIGTERM"
no_partial_output
echo "SIGTERM during a batch: ended without a question, no server, no partial output"
xtest_pass
