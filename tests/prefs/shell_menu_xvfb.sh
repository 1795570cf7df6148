#!/bin/sh
# "Integrate into shell menu" driven like a person under a private X server: the window's start
# installs the desktop entry (it validates), the entry's "Add to song list" action started with
# two files hands them to the running window, the box unchecked in the preferences sheet and OK
# remove the entry, and it stays away at the next start.
# Usage: shell_menu_xvfb.sh <path of pellmill>. Exit 77 (skipped) when Xvfb is not installed.
set -u
bin=$(dirname "$1")
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup
for tool in sox desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
done

# A program folder of the test's own: the settings live beside the program.
app=$XTEST_SCRATCH/app
music=$XTEST_SCRATCH/music
mkdir -p "$app" "$music"
cp -a "$bin/pellmill" "$bin/HiveConSvr" "$bin/SKINS" "$bin/DllFile" "$app/"
cp -a "$bin"/*.so "$bin"/*.qm "$app/" 2>/dev/null
[ -d "$bin/CODEC" ] && cp -a "$bin/CODEC" "$app/"
sox -n -r 44100 -c 2 "$music/a.wav" synth 1 sine 440 || fail "sox cannot make songs"
sox -n -r 44100 -c 2 "$music/b.wav" synth 1 sine 550
entry=$XDG_DATA_HOME/applications/pellmill-songlist.desktop

log=$XTEST_SCRATCH/window.log
xtest_log "$log"
skin=$app/SKINS/SKIN.ini
start_window() {
  # The dummy audio driver: no "playback is disabled" message over the window.
  SDL_AUDIODRIVER=dummy PELLMILL_TRACE=1 "$app/pellmill" >>"$log" 2>&1 &
  app_pid=$!
  xtest_track "$app_pid"
  wait_until 60 "the window" window_of_program || fail "no window appeared"
}
close_window() {
  click_button 50071
  wait_gone 30 "$app_pid" || fail "the close button did not end the program"
}
entry_there() { [ -s "$entry" ]; }
entry_gone() { [ ! -e "$entry" ]; }

# 1. The first start installs the entry (the setting is on by default).
start_window
wait_until 10 "the desktop entry" entry_there || fail "no desktop entry after the start"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"

# 2. The action, started as a file manager starts it, with two files.
exec_line=$(sed -n '/^\[Desktop Action add-to-song-list\]/,$p' "$entry" | sed -n 's/^Exec=//p')
case $exec_line in *" %F") ;; *) fail "the action's Exec does not end in %F: $exec_line" ;; esac
eval "set -- ${exec_line% %F}"
timeout 30 "$@" "$music/a.wav" "$music/b.wav" || fail "the action did not hand the files over"
wait_until 30 "the two songs" logged '^song 2 ' || fail "the songs did not reach the window"
logged "^song [0-9]+ $music/a\.wav$" && logged "^song [0-9]+ $music/b\.wav$" || fail "not the songs handed over"
[ "$(pgrep -c -f "^$app/pellmill")" = 1 ] || fail "the action started a second window"

# 3. The box unchecked in the sheet, then OK.
click_button 50054
sheet=
sheet_shown() {
  sheet=$(xdotool search --onlyvisible --name "^Optinons$" 2>/dev/null | head -n 1)
  [ -n "$sheet" ]
}
wait_until 30 "the preferences sheet" sheet_shown || fail "no preferences sheet"
if [ -n "${PELLMILL_SCREENSHOT:-}" ]; then import -window root "$PELLMILL_SCREENSHOT"; fi
sheet_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$sheet" ]; }
xdotool windowfocus --sync "$sheet"
wait_until 30 "the sheet to take the keys" sheet_focused || fail "the sheet has no focus"
xdotool key --window "$sheet" --delay 200 alt+i Return
wait_until 30 "the desktop entry to go" entry_gone || fail "the entry stayed after turning it off"
tr -d '\r' <"$app/pellmill.ini" | grep -qx 'ISSHELLMENU=0' || fail "ISSHELLMENU=0 was not written"
close_window

# 4. Off stays off.
start_window
sleep 1
entry_gone || fail "the next start put the entry back"
close_window
xtest_pass
