#!/usr/bin/env bash
# A fatal error of the player started from a desktop shows its message in a message box as well as
# on the error stream; started from a terminal, or on the headless host, it shows none.
# Usage: xvfb_fatal_box.sh QUEN
set -euo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
quen=$1
start_test_work
fail() { echo "FAIL: $*" >&2; exit 1; }

start_xvfb "$work" 800x600x24 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi

# The flag reset cannot write: FLAG.DAT is a directory.
mkdir -p "$work/game/FLAG.DAT"
cd "$work/game"
want='Flag file can not write open.(0)'
# Then the line that names the file and its folder.
want_file="quen: FLAG.DAT in $work/game: a folder, not a file"
errors_ok() { [ "$(head -n1 "$1")" = "$want"$'\r' ] && [ "$(sed -n 2p "$1")" = "$want_file" ] && [ "$(wc -l <"$1")" = 2 ]; }

# From a desktop: no terminal on any standard stream.
"$quen" /i </dev/null >"$work/out" 2>"$work/err" &
quen_pid=$!
box=$(timeout 10 xdotool search --sync --name '^quen$' | head -n1) || fail "no message box"
kill -0 "$quen_pid" 2>/dev/null || fail "the player ended without waiting for the box"
# The message is on the error stream already, while the box waits.
errors_ok "$work/err" || fail "error stream: $(od -c "$work/err" | head)"
xdotool windowactivate --sync "$box" 2>/dev/null || true
for _ in $(seq 50); do
    kill -0 "$quen_pid" 2>/dev/null || break
    xdotool key --window "$box" Return 2>/dev/null || true
    sleep 0.2
done
rc=0
wait "$quen_pid" || rc=$?
quen_pid=
[ "$rc" = 1 ] || fail "exit status $rc after the box, expected 1"
echo "ok: from a desktop the message box showed the fatal error; status 1"

# From a terminal: the error stream only, at once.
rc=0
timeout 20 script -qec "\"$quen\" /i 2>\"$work/err2\"; exit \$?" /dev/null >"$work/out2" || rc=$?
[ "$rc" = 1 ] || fail "from a terminal: exit status $rc, expected 1"
errors_ok "$work/err2" || fail "from a terminal: error stream: $(od -c "$work/err2" | head)"
echo "ok: from a terminal no box; status 1"

# The headless host never shows one.
rc=0
QUEN_VIDEO=headless timeout 20 "$quen" /i </dev/null >"$work/out3" 2>"$work/err3" || rc=$?
[ "$rc" = 1 ] || fail "headless: exit status $rc, expected 1"
errors_ok "$work/err3" || fail "headless: error stream"
echo "ok: headless no box; status 1"
