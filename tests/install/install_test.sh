#!/bin/sh
# cmake --install into a prefix inside the build tree, then the installed pellmill-cli converts
# from another folder for a user with a fresh home: settings and the fallback output folder in
# the user's folders (the music folder as user-dirs.dirs names it), nothing written into the
# installed program folder, links, desktop entry, MIME types and man page in place.
# Usage: install_test.sh <build folder> <prefix>
set -u
build=$1
prefix=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
for tool in sox cmake; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellmill-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; }
program=$prefix/lib/pellmill
for f in bin/pellmill-cli bin/pellmill lib/pellmill/pellmill-cli lib/pellmill/HiveConSvr \
  lib/pellmill/installed.txt lib/pellmill/SKINS/SKIN.ini lib/pellmill/Pellmill936.qm \
  lib/pellmill/help/en/index.html lib/pellmill/help/zh_CN/index.html \
  share/applications/pellmill.desktop share/mime/packages/pellmill.xml \
  share/man/man1/pellmill-cli.1 share/icons/hicolor/128x128/apps/pellmill.png; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
[ "$(readlink "$prefix/bin/pellmill-cli")" = ../lib/pellmill/pellmill-cli ] ||
  fail "bin/pellmill-cli is no link into the program folder"
ls "$program"/DllFile/*.so >/dev/null 2>&1 || fail "no plug-ins in DllFile/"
[ ! -e "$program/pellmill.ini" ] || fail "the build tree's settings were installed"
grep -qx "Exec=\"$prefix/bin/pellmill\" %F" "$prefix/share/applications/pellmill.desktop" ||
  fail "the desktop entry does not start $prefix/bin/pellmill"
# TryExec names the file as it stands: quoted, GLib-based desktops find no such file.
grep -qx "TryExec=$prefix/bin/pellmill" "$prefix/share/applications/pellmill.desktop" ||
  fail "the desktop entry's TryExec is not the plain path $prefix/bin/pellmill"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/pellmill.desktop" || fail "desktop entry"
fi

home=$scratch/home
work=$scratch/work
mkdir -p "$home" "$work"
sox -n -r 48000 -c 2 -b 16 "$work/a.wav" synth 1 sine 440 gain -3 || fail "sox cannot make a song"
# A fresh user: only HOME, PATH and a runtime folder of the test's own.
mkdir -m 700 "$scratch/runtime"
run_cli() {
  (cd "$work" && env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$scratch/runtime" \
    "$prefix/bin/pellmill-cli" "$@") >"$scratch/cli.log" 2>&1
}
run_cli --help || fail "pellmill-cli --help"
run_cli convert --to wav --format 7 a.wav || { cat "$scratch/cli.log"; fail "convert failed"; }
out="$home/Music/My Musilc/a.wav"
[ -s "$out" ] || { cat "$scratch/cli.log"; fail "no output in ~/Music/My Musilc/"; }
info="$(soxi -r "$out") $(soxi -c "$out") $(soxi -b "$out")"
[ "$info" = "44100 1 8" ] || fail "output is $info, not 44100 Hz mono 8-bit"
[ -d "$home/.config/pellmill" ] || fail "no settings folder in ~/.config/pellmill"
[ ! -e "$program/pellmill.ini" ] && [ ! -e "$program/My Musilc" ] ||
  fail "the installed program folder was written into"

# A localised music folder, as xdg-user-dirs records it.
printf 'XDG_MUSIC_DIR="$HOME/Musik"\n' >"$home/.config/user-dirs.dirs"
run_cli convert --to wav a.wav || { cat "$scratch/cli.log"; fail "second convert failed"; }
[ -s "$home/Musik/My Musilc/a.wav" ] || fail "no output in the folder user-dirs.dirs names"
echo "PASS"
