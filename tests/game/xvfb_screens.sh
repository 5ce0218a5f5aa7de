#!/usr/bin/env bash
# The player's own screens in the real player's window, in an X server of its own (Xvfb): the slot
# screen by the mouse alone (page 2, slot 3 saved; saved over after its question; loaded), the
# help screen and its gamepad list, the preferences screen changing the text to "at once" (kept
# in the config folder), and a notice over the picture in fullscreen. Every step waits for what
# it looks for on the screen or the disk, not for a fixed time, so that a loaded machine only
# makes it slower. Screenshots of each step go to QUEN_TEST_KEEP when it names a folder.
# Usage: xvfb_screens.sh QUEN GAME_DIR XWIN_TOOL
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
unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE WAYLAND_DISPLAY QUEN_AUTO QUEN_SCALE QUEN_AUTO_DELAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C QUEN_TEXT_OUT="$work/told.txt"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi
cd "$work/game"
"$quen" /i >/dev/null || fail "quen /i"
. "$here/../support/xvfb_screen.sh"

"$quen" </dev/null >"$work/quen.log" 2>&1 &
quen_pid=$!
wid=$(timeout 20 xdotool search --sync --pid "$quen_pid" --name '汐見町の夏' | head -n1) || fail "no window named by the game's title"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 800 ] || fail "window is ${WIDTH}x$HEIGHT, expected 1280x800"
OX=$X OY=$Y
xdotool mousemove $((OX + 640)) $((OY + 593))
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key Caps_Lock  # text at once: a page is out when the screen stops changing

# The mouse to a point of the 640 x 400 screen, then a click there.
at() { xdotool mousemove $((OX + 2 * $1 + 1)) $((OY + 2 * $2 + 1)); }
click() { at "$1" "$2"; xdotool click 1; }
# Waits until a state of the game's folder of states is there and newer than the mark given (a
# file touched before the step); sets slot to its path.
wait_state() {
    local name=$1 mark=$2 what=$3 f
    for _ in $(seq 150); do
        for f in "$work"/data/quen/*/"$name"; do
            if [ -s "$f" ] && [ "$f" -nt "$mark" ]; then slot=$f; return 0; fi
        done
        sleep 0.1
    done
    fail "$what: no new $name"
}
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]; }
# The screen's brightness in a rectangle, against a screenshot's.
darker() {
    less "$(brightness "$@")" "$(convert "$work/page.png" -crop "$1x$2+$3+$4" +repage -colorspace Gray -format '%[fx:mean]' info:)"
}

wait_page 000 640 270 "the title menu"
xdotool key Return
wait_page 001 640 300 "page 1"
xdotool key Return
wait_page 001 640 300 "page 2"
cp "$work/screen.png" "$work/page2.png"

# The slot screen over page 2; by the mouse alone: page 2 of the slots, slot 3 (the third cell of
# the first row), saved there.
cp "$work/screen.png" "$work/page.png"
xdotool key alt+m
settle "$work/page.png" "the slot screen"
darker 640 20 0 380 || fail "the page is not darkened under the slot screen"
click 274 11
sleep 0.2
touch "$work/mark"
sleep 1.1  # the file system's times go by whole seconds on some systems
click 532 80
wait_state slot12.state "$work/mark" "a save in slot 3 of page 2"
shot; keep slots-saved
echo "ok: the slot screen: page 2, slot 3 saved by two clicks ($(basename "$slot"))"
click 604 11  # 閉じる
settle "$work/screen.png" "the slot screen closed"
same "$work/screen.png" "$work/page2.png" || fail "page 2 changed under the slot screen"

# Page 3, saved over slot 3: the question first, then "yes".
click 320 200
wait_page 007 640 300 "page 3"
cp "$work/screen.png" "$work/page3.png"
xdotool key alt+m
settle "$work/page3.png" "the slot screen over page 3"
cp "$work/screen.png" "$work/slots.png"
touch "$work/mark"
sleep 1.1
click 532 80
settle "$work/slots.png" "the question before saving over slot 3"
keep slots-question
[ "$slot" -nt "$work/mark" ] && fail "slot 3 was saved over without asking"
click 248 217  # はい
wait_state slot12.state "$work/mark" "slot 3 saved over after the question"
echo "ok: saving over slot 3 asked first, then saved"
click 604 11
settle "$work/slots.png" "the slot screen closed over page 3"

# Page 4, then slot 3 loaded by the mouse: page 3 again.
click 320 200
wait_page 009 640 300 "page 4"
cp "$work/screen.png" "$work/page.png"
xdotool key alt+m
settle "$work/page.png" "the slot screen over page 4"
click 104 11  # ロード
sleep 0.3
click 532 80
wait_page 007 640 300 "page 3 loaded from slot 3"
# The load's notice fades over the page first.
for _ in $(seq 100); do
    shot
    same "$work/screen.png" "$work/page3.png" && break
    sleep 0.1
done
same "$work/screen.png" "$work/page3.png" || fail "slot 3 did not hold page 3"
echo "ok: slot 3 loaded by the mouse: page 3"

# Help: every key, the keyboard's and then the gamepad's; closed by its button.
cp "$work/screen.png" "$work/page.png"
xdotool key F1
settle "$work/page.png" "the help screen"
keep help-keyboard
cp "$work/screen.png" "$work/help.png"
click 248 11  # ゲームパッド
settle "$work/help.png" "the gamepad's keys"
keep help-gamepad
click 496 385  # 閉じる
settle "$work/help.png" "the help screen closed"
same "$work/screen.png" "$work/page3.png" || fail "the help screen left something behind"
echo "ok: the help screen, both lists, closed"

# Preferences: the text at once, by a click on its row; kept in the config folder.
xdotool key alt+p
settle "$work/page3.png" "the preferences screen"
cp "$work/screen.png" "$work/prefs.png"
click 432 51
settle "$work/prefs.png" "the text row changed"
keep preferences
grep -qx 'text instant' "$work/config/quen/preferences" || fail "the preference is not kept: $(cat "$work/config/quen/preferences" 2>&1)"
click 320 297  # 閉じる
settle "$work/prefs.png" "the preferences screen closed"
same "$work/screen.png" "$work/page3.png" || fail "the preferences screen left something behind"
echo "ok: the preferences screen: text at once, kept"

# A notice in fullscreen: the quick save's, over the picture, then gone.
xdotool key F11
for _ in $(seq 100); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" = 1400 ] && break
    sleep 0.1
done
[ "$WIDTH" = 1400 ] || fail "no fullscreen"
# The notice's band (screen 170-469, 4-23: at twice the size from 60, 50) against the page there.
plain=$(convert "$work/page3.png" -crop 300x20+170+4 +repage -colorspace Gray -format '%[fx:mean]' info:)
xdotool key alt+s
for _ in $(seq 100); do
    xwd -root -silent | convert xwd: -strip "$work/root.png"
    band=$(convert "$work/root.png" -crop 600x40+400+58 +repage -colorspace Gray -format '%[fx:mean]' info:)
    less "$band" "$plain" && break
    sleep 0.1
done
if [ -n "${QUEN_TEST_KEEP:-}" ]; then cp "$work/root.png" "$QUEN_TEST_KEEP/fullscreen-notice.png"; fi
less "$band" "$plain" || fail "no notice over the picture in fullscreen"
grep -q 'quick save done' "$work/quen.log" || fail "the quick save is not told on the error stream"
echo "ok: the quick save's notice in fullscreen"

"$xwin" close "$wid"
for _ in $(seq 100); do kill -0 "$quen_pid" 2>/dev/null || break; sleep 0.1; done
wait "$quen_pid" || fail "exit status $? after closing the window"
quen_pid=
echo "ok: closed"
