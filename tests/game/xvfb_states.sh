#!/usr/bin/env bash
# Saved states in the real player's window, in an X server of its own (Xvfb): a quick save at a
# page, the window closed, the player started again, a quick load, and the same page on screen,
# which then goes on; the slot screen drawn over the page and gone again; the wheel back a page
# and forward again.
# Usage: xvfb_states.sh QUEN GAME_DIR XWIN_TOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
quen=$1
game=$2
xwin=$3
start_test_work

mkdir "$work/game"
cp "$game"/*.MI3 "$game"/*.PAI "$game"/*.ADV "$game"/*.IDX "$game"/GAME.INF "$work/game/"
for n in 000 001 007 009; do convert "png:$game/PIC$n.MI3" -type TrueColor "$work/pic$n.png"; done

start_xvfb "$work" 1400x900x24 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C QUEN_TEXT_OUT="$work/told.txt" XDG_DATA_HOME="$work/data"
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi
cd "$work/game"
"$quen" /i >/dev/null || fail "quen /i"
. "$here/../support/xvfb_screen.sh"

start_player() {
    told_seen=0  # the text-out begins afresh
    "$quen" </dev/null >>"$work/quen.log" 2>&1 &
    quen_pid=$!
    wid=$(timeout 10 xdotool search --sync --pid "$quen_pid" --name '^quen$' | head -n1) || fail "no window"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    OX=$X OY=$Y
    xdotool mousemove $((OX + 640)) $((OY + 593))
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
}
close_player() {
    "$xwin" close "$wid"
    for _ in $(seq 50); do kill -0 "$quen_pid" 2>/dev/null || break; sleep 0.1; done
    wait "$quen_pid" || fail "exit status $? after closing the window"
    quen_pid=
}
same_screen() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# Waits (up to 15 s) until the game's folder of states holds a state of that name.
saved() {
    local f
    for _ in $(seq 150); do
        for f in "$work"/data/quen/*/"$1"; do [ -s "$f" ] && return 0; done
        sleep 0.1
    done
    return 1
}
# Waits (up to 10 s) until the screen is exactly the screenshot given: a load's notice fades over
# the loaded page first, and on a loaded machine a step of its fade can look settled.
becomes() {
    for _ in $(seq 100); do
        shot
        [ "$(same_screen "$work/screen.png" "$1")" = 0 ] && return 0
        sleep 0.1
    done
    return 1
}

start_player
xdotool key Caps_Lock
wait_page 000 640 270 "the title menu"
xdotool key Return
wait_page 001 640 300 "page 1"
xdotool key Return
wait_page 001 640 300 "page 2"
cp "$work/screen.png" "$work/page2.png"
xdotool key Return
wait_page 007 640 300 "page 3"
cp "$work/screen.png" "$work/page3.png"

# The slot screen over the page: the page darkened under it, then the page again. Slot 1 is a
# FIFO and slot 2 a file of 3 GB: the screen opens all the same and says why they cannot load.
slots="$work/data/quen/quen-demo"
mkdir -p "$slots"
mkfifo "$slots/slot1.state"
truncate -s 3G "$slots/slot2.state"
xdotool key alt+m
settle "$work/page3.png" "the slot screen"
less "$(brightness 640 300 0 0)" "$(convert "$work/page3.png" -crop 640x300+0+0 +repage -colorspace Gray -format '%[fx:mean]' info:)" ||
    fail "no slot screen over the page"
cp "$work/screen.png" "$work/slots.png"
# Slot 3 takes the page; the slot screen says so in its last line.
xdotool key 3 s
saved slot3.state || fail "no state in slot 3"
settle "$work/slots.png" "slot 3 shown saved"
if [ -n "${QUEN_TEST_KEEP:-}" ]; then cp "$work/screen.png" "$QUEN_TEST_KEEP"; fi
cp "$work/screen.png" "$work/slots.png"
xdotool key Escape
settle "$work/slots.png" "the slot screen closed"
[ "$(same_screen "$work/screen.png" "$work/page3.png")" = 0 ] || fail "the page changed under the slot screen"
echo "ok: the slot screen opened over the page, saved in slot 3 and closed"

# The wheel: back to page 2, forward to page 3.
xdotool click 4
wait_page 001 640 300 "back to page 2"
[ "$(same_screen "$work/screen.png" "$work/page2.png")" = 0 ] || fail "back a page is not page 2"
xdotool click 5
wait_page 007 640 300 "forward to page 3"
[ "$(same_screen "$work/screen.png" "$work/page3.png")" = 0 ] || fail "forward again is not page 3"
echo "ok: back a page and forward again"

# Quick save, told by a notice over the page that fades after a few seconds; close, start
# again, quick load.
xdotool key alt+s
saved quick.state || fail "no quick save"
settle "$work/page3.png" "the quick save's notice"
if [ -n "${QUEN_TEST_KEEP:-}" ]; then cp "$work/screen.png" "${QUEN_TEST_KEEP%.png}-notice.png"; fi
cp "$work/screen.png" "$work/notice.png"
becomes "$work/page3.png" || fail "the notice did not fade"
echo "ok: the quick save's notice over the page, faded"
close_player
start_player
wait_page 000 640 270 "the title menu after starting again"
xdotool key alt+l
wait_page 007 640 300 "page 3 after the quick load"
becomes "$work/page3.png" || fail "the loaded page is not the saved one"
echo "ok: quick save, close, start again, quick load: the same page"
xdotool key Return
wait_page 009 640 300 "page 4 after the loaded page"
# Slot 3 from the slot screen: page 3 again.
cp "$work/screen.png" "$work/page4.png"
xdotool key alt+m
settle "$work/page4.png" "the slot screen over page 4"
xdotool key 3 l
wait_page 007 640 300 "page 3 from slot 3"
becomes "$work/page3.png" || fail "slot 3 is not page 3"
echo "ok: slot 3 loaded from the slot screen"
close_player
echo "ok: closed"
