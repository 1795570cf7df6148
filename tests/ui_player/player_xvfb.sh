#!/bin/sh
# The window's player driven like a person under a private X server. With an audio driver that
# does not exist the window still opens and a click on Play says why nothing plays. With SDL's
# dummy driver two one-second songs (a WAV and an MP3) play one after the other after a click on
# Play, and the play button comes up again at the end; twenty rapid back and forward clicks during
# playback leave the program alive and answering. The window's PELLMILL_TRACE lines say what the
# player does; a screenshot of the playing window is kept when PELLMILL_SHOTS names a folder.
# Usage: player_xvfb.sh <path of pellmill>. Exit 77 (skipped) when Xvfb is not installed.
set -u
bin=$(dirname "$1")
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup
for tool in ffmpeg; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
done

app=$XTEST_SCRATCH/app
music=$XTEST_SCRATCH/music
mkdir -p "$app" "$music"
cp -a "$bin/pellmill" "$bin/SKINS" "$bin/DllFile" "$app/"
cp -a "$bin"/*.so "$bin"/*.qm "$app/" 2>/dev/null
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1" -ar 44100 -ac 2 "$music/one.wav" ||
  fail "ffmpeg cannot make songs"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=1" -ar 44100 -ac 2 -b:a 128k \
  "$music/two.mp3" || fail "ffmpeg cannot make an MP3 (libmp3lame)"
for n in 1 2 3; do
  ffmpeg -v error -f lavfi -i "sine=frequency=$((300 + n * 100)):duration=20" -ar 44100 -ac 2 \
    "$music/long$n.wav"
done

log=$XTEST_SCRATCH/window.log
xtest_log "$log"
skin=$app/SKINS/SKIN.ini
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
# Closes the message box the window shows, by Return.
dismiss_box() {
  box=
  box_shown() {
    box=$(xdotool search --onlyvisible --name "^Play$" 2>/dev/null | head -n 1)
    [ -n "$box" ]
  }
  wait_until 30 "the message box" box_shown || fail "no message box"
  xdotool windowfocus --sync "$box" key Return
}

# 1. An audio driver that does not exist: the window opens, Play says why and nothing latches.
SDL_AUDIODRIVER=nonsense start_window "$music/one.wav" "$music/two.mp3"
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 2 || fail "songs missing"
click_button 50063
wait_until 30 "the reason" logged 'audio output cannot be opened' || fail "no reason was given"
dismiss_box
logged '^player playing' && fail "the player claims to play without an output"
kill -0 "$app_pid" 2>/dev/null || fail "the window ended"
close_window
echo "unknown audio driver: the window opened and said why nothing plays"

# 2. Two one-second songs after one click on Play (repeat off), then the button comes up.
: >"$log"
SDL_AUDIODRIVER=dummy start_window "$music/one.wav" "$music/two.mp3"
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 2 || fail "songs missing"
click_button 50068
started=$(now_ms)
click_button 50063
wait_until 10 "the first song" logged '^player playing 1$' || fail "the first song did not play"
if [ -n "${PELLMILL_SHOTS:-}" ] && command -v import >/dev/null 2>&1; then
  sleep 0.6
  import -window root "$PELLMILL_SHOTS/player_playing.png"
fi
wait_until 10 "the second song" logged '^player playing 2$' || fail "the second song did not follow"
wait_until 10 "the end of the list" logged '^player stopped$' || fail "the list did not end"
took=$(($(now_ms) - started))
[ "$took" -ge 1500 ] || fail "two one-second songs ended after $took ms"
grep -E '^player ' "$log" | tr '\n' ' ' | grep -q 'player playing 1 player playing 2 player stopped' ||
  fail "the player went: $(grep -E '^player ' "$log" | tr '\n' ' ')"
close_window
echo "two songs played one after the other and the list ended after $took ms"

# 3. Twenty rapid back and forward clicks during playback.
: >"$log"
SDL_AUDIODRIVER=dummy start_window "$music/long1.wav" "$music/long2.wav" "$music/long3.wav"
wait_until 30 "the songs" count_logged '^song [0-9]+ ' 3 || fail "songs missing"
click_button 50063
wait_until 10 "the first song" logged '^player playing 1$' || fail "the first song did not play"
started=$(now_ms)
for i in 1 2 3 4 5 6 7 8 9 10; do
  click_button 50066
  click_button 50065
done
click_button 50064
wait_until 30 "the stop after the clicks" logged '^player stopped$' || fail "the stop was not handled"
echo "20 clicks and a stop handled in $(($(now_ms) - started)) ms"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended during the clicks"
close_window
xtest_pass
