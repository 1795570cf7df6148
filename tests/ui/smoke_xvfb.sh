#!/bin/sh
# Smoke test of the skinned window under a private X server: pellmill starts and shows a shaped
# window, a second start hands over and ends with 0, and a click on the close button ends the
# first with 0. Prints how long the window took to appear and the second start took.
# Usage: smoke_xvfb.sh <path of pellmill> <path of shape_check>. Exit 77 (skipped) when Xvfb is
# not installed.
set -u
program=$1
shape_check=$2
. "$(dirname "$0")/../support/xvfb.sh"
xtest_setup

start=$(now_ms)
PELLMILL_STARTUP_TIMING=1 "$program" >"$XTEST_SCRATCH/first.log" 2>&1 &
app_pid=$!
xtest_track "$app_pid"
xtest_log "$XTEST_SCRATCH/first.log"
wait_until 60 "the window" window_of_program || fail "no window appeared"
window_of_program
echo "window mapped $(($(now_ms) - start)) ms after launch (polled with xdotool)"

# The window's bounding shape: a rounded window has more than one shape rectangle.
rects=$("$shape_check" "$window") || fail "cannot read the window's shape"
[ "$rects" -gt 1 ] || fail "window shape is a plain rectangle ($rects rectangle)"
echo "shape rectangles: $rects"

# A second start hands over to the first and ends with 0 (in about 50 ms on an idle machine; the
# bound only keeps a hang from stalling the suite).
second_start=$(now_ms)
timeout 30 "$program" "$XTEST_SCRATCH/none.wav" >"$XTEST_SCRATCH/second.log" 2>&1
rc=$?
xtest_log "$XTEST_SCRATCH/second.log"
[ $rc -eq 0 ] || fail "second instance exited with $rc"
kill -0 "$app_pid" 2>/dev/null || fail "first instance ended after the second start"
echo "second instance ended after $(($(now_ms) - second_start)) ms"

# Click the close button at its place in the skin.
skin=$(dirname "$program")/SKINS/SKIN.ini
line=$(grep -i '^BUTTON[0-9]*=50071,' "$skin" | head -n 1)
[ -n "$line" ] || fail "no close button in $skin"
coords=$(echo "$line" | sed 's/^[^=]*=//' | awk -F, '{ printf "%d %d", ($2 + $4) / 2, ($3 + $5) / 2 }')
set -- $coords
xdotool mousemove --window "$window" "$1" "$2" click 1
wait_gone 30 "$app_pid" || fail "close button did not end the program"
wait "$app_pid"
rc=$?
[ $rc -eq 0 ] || fail "program exited with $rc"
cat "$XTEST_SCRATCH/first.log"
xtest_pass
