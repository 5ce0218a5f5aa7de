#!/usr/bin/env bash
# The real player on the built demo game in a window of an X server of its own (Xvfb on a free
# display): xdotool plays from the title menu into scenario 1 and through its first choice, and
# each step is checked on screenshots of the X display.
# Usage: xvfb_demo.sh QUEN GAME_DIR XWIN_TOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
quen=$1
game=$2
xwin=$3
start_test_work
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/quen.log" ] && cat "$work/quen.log" >&2
    if [ -n "${QUEN_TEST_KEEP:-}" ] && [ -f "$work/screen.png" ]; then cp "$work/screen.png" "$QUEN_TEST_KEEP"; fi
    exit 1
}

mkdir "$work/game"
cp "$game"/*.MI3 "$game"/*.PAI "$game"/*.ADV "$game"/*.IDX "$work/game/"
for n in 000 001 004 006 007 009; do convert "png:$game/PIC$n.MI3" -type TrueColor "$work/pic$n.png"; done

SW=1400 SH=900   # the window gets a whole factor of 2 (1280 x 800)
start_xvfb "$work" ${SW}x${SH}x24 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C QUEN_TEXT_OUT="$work/told.txt"
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi

cd "$work/game"
"$quen" /i >/dev/null || fail "quen /i"
"$quen" </dev/null >"$work/quen.log" 2>&1 &
quen_pid=$!
wid=$(timeout 10 xdotool search --sync --pid "$quen_pid" --name '^quen$' | head -n1) || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 800 ] || fail "window is ${WIDTH}x$HEIGHT, expected 1280x800"
OX=$X OY=$Y
echo "display $DISPLAY: window $wid at $OX,$OY"
# The pointer over title entry 1 (screen 320, 296), where the menu puts it.
xdotool mousemove $((OX + 640)) $((OY + 593))
xdotool windowfocus --sync "$wid" 2>/dev/null || true
# Caps Lock locked: text comes out at once, so that a page is finished when the screen stops
# changing (a key while text comes out would only hurry it).
xdotool key Caps_Lock

. "$here/../support/xvfb_screen.sh"

# The title menu: the title picture, its panel darkened, entry 1 highlighted.
wait_page 000 640 270 "the title menu"
# The picture reaches the window without OpenGL: no such library is loaded, not even to decide.
gl=$(grep -E -o '[^/ ]*(libGL|libEGL|libOpenGL|libGLX|_dri\.so|libLLVM)[^/ ]*$' "/proc/$quen_pid/maps" | sort -u | xargs) || true
[ -z "$gl" ] || fail "OpenGL libraries mapped: $gl"
echo "ok: no OpenGL library mapped"
[ "$(differ 640 270 0 0 000)" -lt 200 ] || fail "the title picture"
less "$(brightness 144 8 248 280)" "$(convert "$work/pic000.png" -crop 144x8+248+280 +repage -colorspace Gray -format '%[fx:mean]' info:)" ||
    fail "the title panel is not darkened"
less "$(brightness 128 16 256 304)" "$(brightness 128 16 256 288)" || fail "entry 1 is not highlighted"
echo "ok: the title panel and entry 1"

# Return takes entry 1: scenario 1's first page over the station, text from (80, 320).
xdotool key Return
wait_page 001 640 300 "scenario 1, page 1"
[ "$(differ 640 312 0 0 001)" -lt 400 ] || fail "the station picture above the window"
less 0.05 "$(white 200 16 80 320)" || fail "no text on the window's first line"
less "$(white 8 80 72 312)" 0.001 || fail "text left of x 80"
less "$(white 480 8 80 312)" 0.001 || fail "text above y 320"
less "$(brightness 496 80 72 312)" "$(convert "$work/pic001.png" -crop 496x80+72+312 +repage -colorspace Gray -format '%[fx:mean]' info:)" ||
    fail "the window is not darkened"
echo "ok: the dark window and its text"

# Three more pages, then the page with the first choice over the envelope.
for p in 2 3 4; do
    xdotool key Return
    case $p in 2) pic=001 ;; 3) pic=007 ;; 4) pic=009 ;; esac
    wait_page $pic 640 300 "scenario 1, page $p"
done
xdotool key Return
wait_page 009 430 300 "the first choice"
[ "$(differ 200 48 432 208 009)" -gt 2000 ] || fail "no answers' box at (432, 208)"
less "$(brightness 160 16 440 232)" "$(brightness 160 16 440 216)" || fail "answer 1 is not highlighted"
echo "ok: the choice, answer 1 highlighted"
xdotool key Down
sleep 0.3
for _ in $(seq 50); do
    shot
    less "$(brightness 160 16 440 216)" "$(brightness 160 16 440 232)" && break
    sleep 0.1
done
less "$(brightness 160 16 440 216)" "$(brightness 160 16 440 232)" || fail "Down did not move the highlight to answer 2"
echo "ok: Down highlights answer 2"

# Return takes answer 2: the beach, not the lighthouse.
xdotool key Return
wait_page 004 640 300 "the beach after answer 2"
[ "$(differ 640 300 0 0 006)" -gt 20000 ] || fail "the lighthouse shown"

# Closing the window switches the machine off: status 0.
"$xwin" close "$wid"
for _ in $(seq 50); do kill -0 "$quen_pid" 2>/dev/null || break; sleep 0.1; done
rc=0
wait "$quen_pid" || rc=$?
quen_pid=
[ "$rc" = 0 ] || fail "exit status $rc after closing the window"
echo "ok: closed, status 0"
