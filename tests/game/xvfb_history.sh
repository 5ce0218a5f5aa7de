#!/usr/bin/env bash
# The window host's own keys on the real player and the demo game, in an X server of its own:
# the text history opened over a page with the Menu key and closed again by a key and by the wheel
# (the closing key never reaching the program), and the screenshot key's file against the
# screen. Screenshots of each step are kept in QUEN_TEST_KEEP when it names a folder.
# Usage: xvfb_history.sh QUEN GAME_DIR
set -euo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
quen=$1
game=$2
start_test_work

mkdir "$work/game" "$work/pictures"
cp "$game"/*.MI3 "$game"/*.PAI "$game"/*.ADV "$game"/*.IDX "$work/game/"
start_xvfb "$work" 1400x900x24 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE WAYLAND_DISPLAY QUEN_AUTO QUEN_TEXT_OUT
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C
export XDG_PICTURES_DIR="$work/pictures"
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi

cd "$work/game"
"$quen" /i >/dev/null || fail "quen /i"
"$quen" </dev/null >"$work/quen.log" 2>&1 &
quen_pid=$!
wid=$(timeout 10 xdotool search --sync --pid "$quen_pid" --name '^quen$' | head -n1) || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
OX=$X OY=$Y
xdotool mousemove $((OX + 640)) $((OY + 593))
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key Caps_Lock  # text at once: a page is out when the screen stops changing

shot() {
    xwd -root -silent >"$work/screen.xwd"
    convert "xwd:$work/screen.xwd" -crop 1280x800+$OX+$OY +repage -sample 50% "$work/screen.png"
}
# Waits until the screen stops changing and differs from the file given (if any).
settle() {
    local not=${1:-} before= last= now
    for _ in $(seq 150); do
        shot
        now=$(md5sum <"$work/screen.png")
        if [ "$now" = "$last" ] && [ "$now" = "$before" ] && { [ -z "$not" ] || [ "$now" != "$(md5sum <"$not")" ]; }; then
            return 0
        fi
        before=$last last=$now
        sleep 0.1
    done
    fail "the screen did not settle"
}
# Pixels of the screen that differ from a file, in a rectangle W H X Y (the whole screen if none).
differ() {
    local geo=${2:-640x400+0+0}
    convert "$work/screen.png" -crop "$geo" +repage "$work/a.png"
    convert "$1" -crop "$geo" +repage "$work/b.png"
    compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}
# The share of a rectangle's pixels that are white (the text).
white() {
    convert "$work/screen.png" -crop "$1" +repage -fill black -fuzz 6% +opaque white \
        -colorspace Gray -format '%[fx:mean]' info:
}
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

settle
cp "$work/screen.png" "$work/title.png"
xdotool key Return
settle "$work/title.png"
xdotool key Return
settle
cp "$work/screen.png" "$work/page2.png"
keep page2
echo "ok: scenario 1, page 2"

# The history over it: the heading in the top row, page 1's lines below it, the page's own
# window darkened under the shading.
xdotool key Menu
settle "$work/page2.png"
keep history
less 0.05 "$(white 520x16+0+0)" || fail "no heading in the history's top row"
less 0.05 "$(white 400x16+80+16)" || fail "page 1's first line is not in the history"
less 0.05 "$(white 400x16+80+80)" || fail "page 2's first line is not in the history"
less "$(white 640x100+0+300)" 0.01 || fail "the screen under the history is not shaded"
echo "ok: the history over the page"

# A key closes it and goes nowhere else: the same page, not turned.
xdotool key x
settle
[ "$(differ "$work/page2.png")" = 0 ] || fail "closing the history left the screen changed"
sleep 0.3
shot
[ "$(differ "$work/page2.png")" = 0 ] || fail "the key that closed the history reached the program"
echo "ok: closed by a key, which the program did not get"

# The wheel scrolls an open history; down past the newest line closes it.
xdotool key Menu
settle "$work/page2.png"
less 0.05 "$(white 520x16+0+0)" || fail "the Menu key did not open the history again"
xdotool click 5
settle
[ "$(differ "$work/page2.png")" = 0 ] || fail "the wheel down did not close the history"
echo "ok: closed with the wheel"

# The screenshot key: one file in the pictures folder, the screen exactly.
xdotool key Scroll_Lock
for _ in $(seq 50); do [ -n "$(ls "$work/pictures")" ] && break; sleep 0.1; done
file=$(ls "$work/pictures"/quen-game-*.png 2>/dev/null | head -n1)
[ -n "$file" ] || fail "no screenshot in the pictures folder"
# The screen below the notice of the save (the notice lies over the screen, not in it).
[ "$(differ "$file" 640x368+0+32)" = 0 ] || fail "the screenshot is not the screen"
grep -q "screenshot saved: $file" "$work/quen.log" || fail "the error stream does not name the screenshot"
echo "ok: the screenshot key saved the screen"

# And the program still turns its page.
xdotool key Return
settle "$work/page2.png"
echo "ok: the next page"
