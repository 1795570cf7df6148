# Shared by the tests that need an X server. Source it from a POSIX shell test:
#   . "$(dirname "$0")/../support/xvfb.sh"
#   xtest_setup                # scratch folder, private X server and private user folders
#   wait_until 30 "the window" xdotool search --onlyvisible --name "..."
# Every wait is for an event and bounded; nothing assumes an idle machine. On failure (fail, or
# any exit while XTEST_OK is not 1) the script prints what the X server and the program said.
#
# Variables set by xtest_setup: XTEST_SCRATCH (removed at exit), DISPLAY, HOME, XDG_RUNTIME_DIR,
# XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, QT_QPA_PLATFORM=xcb.
# Programs the test starts in the background are ended at exit when registered with xtest_track.

XTEST_SCRATCH=
XTEST_XVFB_PID=
XTEST_PIDS=
XTEST_OK=0
XTEST_LOGS=

# Exit code 77 is what CTest counts as skipped (SKIP_RETURN_CODE).
xtest_skip() {
  echo "skipped: $*"
  XTEST_OK=1
  exit 77
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# Registers a background process to end at exit, and log files to show on failure.
xtest_track() { XTEST_PIDS="$XTEST_PIDS $1"; }
xtest_log() { XTEST_LOGS="$XTEST_LOGS $*"; }

xtest_cleanup() {
  _rc=$?
  for pid in $XTEST_PIDS; do kill "$pid" 2>/dev/null; done
  if [ "$XTEST_OK" != 1 ] && [ -n "$XTEST_SCRATCH" ]; then
    for log in $XTEST_LOGS "$XTEST_SCRATCH/xvfb.log"; do
      if [ -s "$log" ]; then
        echo "---- $log"
        tail -n 40 "$log"
      fi
    done
  fi
  [ -n "$XTEST_XVFB_PID" ] && kill "$XTEST_XVFB_PID" 2>/dev/null
  [ -n "$XTEST_SCRATCH" ] && rm -rf "$XTEST_SCRATCH"
  exit $_rc
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_until SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, at most SECONDS long.
# Polls every 20 ms at first and backs off to 200 ms; returns 1 (after saying what it waited for)
# when the time is up.
wait_until() {
  _wu_limit=$(($1 * 1000))
  _wu_what=$2
  shift 2
  _wu_start=$(now_ms)
  _wu_pause=0.02
  while :; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    if [ $(($(now_ms) - _wu_start)) -ge "$_wu_limit" ]; then
      echo "gave up waiting for $_wu_what after $((_wu_limit / 1000)) s"
      return 1
    fi
    sleep "$_wu_pause"
    case $_wu_pause in 0.02) _wu_pause=0.05 ;; 0.05) _wu_pause=0.1 ;; *) _wu_pause=0.2 ;; esac
  done
}

# wait_gone SECONDS PID: waits for a process of ours to end (bounded).
process_gone() { ! kill -0 "$1" 2>/dev/null; }
wait_gone() { wait_until "$1" "process $2 to end" process_gone "$2"; }

# Starts Xvfb and returns once it accepts connections. Xvfb picks a free display itself and
# writes its number to the -displayfd descriptor only when it is ready, so concurrent tests never
# race for a number and nothing connects before the server listens. A connection probe confirms it.
xvfb_start() {
  command -v Xvfb >/dev/null 2>&1 || xtest_skip "Xvfb is not installed"
  : >"$XTEST_SCRATCH/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$XTEST_SCRATCH/display" >"$XTEST_SCRATCH/xvfb.log" 2>&1 &
  XTEST_XVFB_PID=$!
  display_known() { [ -s "$XTEST_SCRATCH/display" ] || ! kill -0 "$XTEST_XVFB_PID" 2>/dev/null; }
  wait_until 60 "Xvfb to report its display" display_known || fail "Xvfb did not start"
  kill -0 "$XTEST_XVFB_PID" 2>/dev/null || fail "Xvfb ended at start"
  DISPLAY=":$(tr -dc 0-9 <"$XTEST_SCRATCH/display")"
  export DISPLAY
  wait_until 30 "the X server at $DISPLAY to answer" xwininfo -root ||
    fail "the X server at $DISPLAY does not answer"
}

# Scratch folder, X server, and user folders of the test's own.
xtest_setup() {
  for tool in xdotool xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
  done
  XTEST_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/pellmill-xtest-XXXXXX")
  trap xtest_cleanup EXIT
  trap 'exit 1' INT TERM
  mkdir -p "$XTEST_SCRATCH/home" "$XTEST_SCRATCH/runtime" "$XTEST_SCRATCH/config" \
    "$XTEST_SCRATCH/data" "$XTEST_SCRATCH/cache"
  chmod 700 "$XTEST_SCRATCH/runtime"
  HOME="$XTEST_SCRATCH/home"
  XDG_RUNTIME_DIR="$XTEST_SCRATCH/runtime"
  XDG_CONFIG_HOME="$XTEST_SCRATCH/config"
  XDG_DATA_HOME="$XTEST_SCRATCH/data"
  XDG_CACHE_HOME="$XTEST_SCRATCH/cache"
  QT_QPA_PLATFORM=xcb
  export HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME QT_QPA_PLATFORM
  unset WAYLAND_DISPLAY
  xvfb_start
}

# The main window, for tests that set `log` (the program's output, see xtest_log) and `skin` (its
# SKINS/SKIN.ini): window_of_program finds the window and sets `window`; click_button ID clicks a
# skinned button at its place in the skin; logged REGEX and count_logged REGEX N look in the log.
window=
window_of_program() {
  window=$(xdotool search --onlyvisible --name "Velt Audio convert" 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
click_button() {
  line=$(grep -i "^BUTTON[0-9]*=$1," "$skin" | head -n 1)
  [ -n "$line" ] || fail "no button $1 in the skin"
  set -- $(echo "$line" | sed 's/^[^=]*=//' | awk -F, '{ printf "%d %d", ($2 + $4) / 2, ($3 + $5) / 2 }')
  xdotool mousemove --window "$window" "$1" "$2" click 1
}
logged() { grep -qE "$1" "$log"; }
count_logged() { [ "$(grep -cE "$1" "$log")" -ge "$2" ]; }

# Passes when the test got to its end.
xtest_pass() {
  XTEST_OK=1
  echo "PASS"
}
