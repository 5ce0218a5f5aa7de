#!/usr/bin/env bash
# A 1366 x 768 screen in fullscreen, in an X server of its own (Xvfb): the largest scale that fits
# (1228 x 768 at x 69), drawn sharp: each screen pixel a solid block with at most one mixed dot
# at its edges, black bars beside; with QUEN_SCALE=whole the 640 x 400 of a whole scale.
# Usage: xvfb_fill.sh QUEN GAME_DIR [OUT_PNG]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
quen=$1 game=$2 keep=${3:-}
start_test_work
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/quen.log" ] && cat "$work/quen.log" >&2
    exit 1
}
mkdir "$work/game"
cp "$game"/*.MI3 "$game"/*.ADV "$game"/*.IDX "$game"/GAME.INF "$work/game/"
start_xvfb "$work" 1366x768x24 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C XDG_DATA_HOME="$work/data"
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi
cd "$work/game"
"$quen" /i >/dev/null || fail "quen /i"

# Columns of the screen shot: the mean brightness of a column x, 0 for black.
column() { convert "$work/root.png" -crop 1x768+$1+0 +repage -colorspace Gray -format '%[fx:mean]' info:; }
zero() { awk -v a="$1" 'BEGIN { exit !(a == 0) }'; }

run() {
    local scale=$1 left=$2 right=$3
    QUEN_SCALE=$scale "$quen" </dev/null >>"$work/quen.log" 2>&1 &
    quen_pid=$!
    wid=$(timeout 10 xdotool search --sync --pid "$quen_pid" --name '汐見町の夏' | head -n1) || fail "no window named by the game's title"
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    sleep 1.5
    xdotool key F11
    sleep 1.5
    xwd -root -silent | convert xwd:- -strip "$work/root.png"
    [ -n "$keep" ] && cp "$work/root.png" "${keep%.png}-$scale.png"
    zero "$(column $((left - 1)))" || fail "$scale: column $((left - 1)) is not the black bar"
    ! zero "$(column "$left")" || fail "$scale: the picture does not start at column $left"
    ! zero "$(column "$right")" || fail "$scale: the picture does not reach column $right"
    zero "$(column $((right + 1)))" || fail "$scale: column $((right + 1)) is not the black bar"
    kill "$quen_pid"; wait "$quen_pid" 2>/dev/null || true; quen_pid=
    echo "ok: $scale: the picture from column $left to $right"
}
run sharp 69 1296
run whole 363 1002
