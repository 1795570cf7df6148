#!/bin/sh
# Smoke test of the skinned window under a private X server: pellmill starts and shows a shaped
# window, a second start hands over and ends with 0 within two seconds, and a click on the close
# button ends the first with 0. Prints how long the window took to appear.
# Usage: smoke_xvfb.sh <path of pellmill> <path of shape_check>. Exit 77 (skipped) when Xvfb is not installed.
set -u
program=$1
shape_check=$2
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb missing: skipped"; exit 77; }
for tool in xdotool xwininfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing"; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellmill-smoke-XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A display number nobody uses: no lock file and no socket.
display=
n=91
while [ $n -lt 400 ]; do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    i=0
    while [ $i -lt 50 ] && [ ! -e "/tmp/.X11-unix/X$n" ]; do sleep 0.1; i=$((i + 1)); done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      display=":$n"
      break
    fi
    xvfb_pid=
  fi
  n=$((n + 1))
done
[ -n "$display" ] || fail "no X server could be started"

mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
export DISPLAY="$display" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" \
  XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

start=$(now_ms)
PELLMILL_STARTUP_TIMING=1 "$program" 2>"$scratch/first.log" &
app_pid=$!
window=
while [ $(( $(now_ms) - start )) -lt 10000 ]; do
  window=$(xdotool search --onlyvisible --name "Velt Audio convert" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.01
done
[ -n "$window" ] || fail "no window appeared"
shown=$(( $(now_ms) - start ))
echo "window mapped ${shown} ms after launch (polled with xdotool)"

# The window's bounding shape: a rounded window has more than one shape rectangle.
rects=$("$shape_check" "$window") || fail "cannot read the window's shape"
[ "$rects" -gt 1 ] || fail "window shape is a plain rectangle ($rects rectangle)"
echo "shape rectangles: $rects"

# A second start hands over to the first and ends at once with 0.
second_start=$(now_ms)
timeout 5 "$program" "$scratch/none.wav"
rc=$?
second=$(( $(now_ms) - second_start ))
[ $rc -eq 0 ] || fail "second instance exited with $rc"
[ $second -lt 2000 ] || fail "second instance took ${second} ms"
kill -0 "$app_pid" 2>/dev/null || fail "first instance ended after the second start"
echo "second instance ended after ${second} ms"

# Click the close button at its place in the skin.
skin=$(dirname "$program")/SKINS/SKIN.ini
line=$(grep -i '^BUTTON[0-9]*=50071,' "$skin" | head -n 1)
[ -n "$line" ] || fail "no close button in $skin"
coords=$(echo "$line" | sed 's/^[^=]*=//' | awk -F, '{ printf "%d %d", ($2 + $4) / 2, ($3 + $5) / 2 }')
set -- $coords
xdotool mousemove --window "$window" "$1" "$2" click 1
i=0
while [ $i -lt 100 ] && kill -0 "$app_pid" 2>/dev/null; do sleep 0.05; i=$((i + 1)); done
if kill -0 "$app_pid" 2>/dev/null; then fail "close button did not end the program"; fi
wait "$app_pid"
rc=$?
app_pid=
[ $rc -eq 0 ] || fail "program exited with $rc"
cat "$scratch/first.log"
echo "PASS"
