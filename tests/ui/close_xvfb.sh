#!/bin/sh
# The window always ends, under a private X server and with no sound system at all (no audio
# driver named, no sound card): after a Play that could not open the audio device, a click on the
# close button ends the program within three seconds, and so does SIGTERM, also while the box
# that says why nothing plays is still open.
# Usage: close_xvfb.sh <path of pellmill>. Exit 77 (skipped) when Xvfb is not installed, or when
# this machine has a sound card (the fault needs SDL to find no device).
set -u
bin=$(dirname "$1")
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup
command -v ffmpeg >/dev/null 2>&1 || fail "ffmpeg is not installed (scripts/setup installs it)"
if [ -e /dev/snd/controlC0 ]; then
  xtest_skip "this machine has a sound card"
fi
unset SDL_AUDIODRIVER AUDIODEV PULSE_SERVER PIPEWIRE_REMOTE

app=$XTEST_SCRATCH/app
music=$XTEST_SCRATCH/music
mkdir -p "$app" "$music"
cp -a "$bin/pellmill" "$bin/SKINS" "$bin/DllFile" "$app/"
cp -a "$bin"/*.so "$bin"/*.qm "$app/" 2>/dev/null
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -ar 44100 -ac 2 "$music/one.wav" ||
  fail "ffmpeg cannot make a song"

log=$XTEST_SCRATCH/window.log
xtest_log "$log"
skin=$app/SKINS/SKIN.ini
limit_ms=3000

# Starts the window with the song and presses Play, which fails for want of a device.
start_and_fail_play() {
  : >"$log"
  PELLMILL_TRACE=1 "$app/pellmill" "$music/one.wav" >>"$log" 2>&1 &
  app_pid=$!
  xtest_track "$app_pid"
  wait_until 60 "the window" window_of_program || fail "no window appeared"
  wait_until 30 "the song" count_logged '^song [0-9]+ ' 1 || fail "the song is missing"
  click_button 50063
  wait_until 30 "the reason" logged 'audio output cannot be opened' ||
    fail "Play did not say why nothing plays"
  box=
  box_shown() {
    box=$(xdotool search --onlyvisible --name "^Play$" 2>/dev/null | head -n 1)
    [ -n "$box" ]
  }
  wait_until 30 "the message box" box_shown || fail "no message box"
}

# Waits for the program to end and says how long it took since $1 (ms).
ended_within() {
  if ! wait_until 10 "the program to end" process_gone "$app_pid"; then
    fail "$2: the program still runs after 10 s ($(ps -o stat=,wchan= -p "$app_pid"))"
  fi
  took=$(($(now_ms) - $1))
  wait "$app_pid"
  rc=$?
  [ "$took" -le "$limit_ms" ] || fail "$2: the program ended only after $took ms"
  echo "$2: ended after $took ms (exit code $rc)"
}

# 1. Dismiss the box, then the close button.
start_and_fail_play
xdotool windowfocus --sync "$box" key Return
close_gone() { ! xdotool search --onlyvisible --name "^Play$" >/dev/null 2>&1; }
wait_until 10 "the box to close" close_gone || fail "the box stayed"
started=$(now_ms)
click_button 50071
ended_within "$started" "close after a failed Play"
[ "$rc" -eq 0 ] || fail "the closed window exited with $rc"

# 2. SIGTERM after the box was dismissed.
start_and_fail_play
xdotool windowfocus --sync "$box" key Return
wait_until 10 "the box to close" close_gone || fail "the box stayed"
started=$(now_ms)
kill -TERM "$app_pid"
ended_within "$started" "SIGTERM after a failed Play"

# 3. SIGTERM while the box still stands.
start_and_fail_play
started=$(now_ms)
kill -TERM "$app_pid"
ended_within "$started" "SIGTERM with the message box open"
xtest_pass
