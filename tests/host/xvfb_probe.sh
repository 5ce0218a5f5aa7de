#!/usr/bin/env bash
# Runs the probe program on the SDL host in an X server of its own (Xvfb on a free display),
# sends keys and mouse clicks with xdotool and reads the probe's boxes back from screenshots of
# the X display. Usage: xvfb_probe.sh SDL_PROBE XWIN_TOOL
set -euo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
probe=$1
xwin=$2
work=$(mktemp -d)
xvfb_pid=
probe_pid=
wm_pid=
cleanup() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- the probe's output:" >&2
    cat "$work/probe.log" >&2
    [ -f "$work/shot.png" ] || convert "$work/shot.xwd" "$work/shot.png" 2>/dev/null || true
    if [ -n "${QUEN_TEST_KEEP:-}" ] && [ -f "$work/shot.png" ]; then cp "$work/shot.png" "$QUEN_TEST_KEEP"; fi
    exit 1
}

# Screen of 1400 x 900: the window gets a whole factor of 2 (1280 x 800).
SW=1400 SH=900
start_xvfb "$work" ${SW}x${SH}x24 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT QUEN_MOUSE WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none
# Under the sanitizers: SDL loads the X and GL libraries itself and unloads them at the end, so
# their process-lifetime allocations come from no known library and no suppression can name
# them. This process skips the leak check; the SDL host's own code is leak-checked in quen_tests.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi
"$xwin" fullscreen &
wm_pid=$!

"$probe" >"$work/probe.log" 2>&1 &
probe_pid=$!
wid=$(timeout 10 xdotool search --sync --pid "$probe_pid" --name '^quen$' | head -n1) || fail "no window"

geometry() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
}
geometry
echo "display $DISPLAY: window $wid at $WX,$WY size ${WW}x$WH"
[ "$WW" = 1280 ] && [ "$WH" = 800 ] || fail "window is ${WW}x$WH, expected 1280x800 (scale 2)"
S=2 OX=$WX OY=$WY   # where screen pixel (0, 0) is on the X display, and the scale

shot() {
    xwd -root -silent >"$work/shot.xwd"
    convert "xwd:$work/shot.xwd" -depth 8 "rgb:$work/shot.rgb"
    rm -f "$work/shot.png"
}
# RGB of the X display at the centre of screen pixel (x, y)
rgb() {
    local dx=$((OX + $1 * S + S / 2)) dy=$((OY + $2 * S + S / 2))
    od -An -tu1 -j $(((dy * SW + dx) * 3)) -N3 "$work/shot.rgb" | xargs
}
# The number shown by a row of bit boxes at screen y: count bits, bit (count-1) first.
read_bits() {
    local y=$1 count=$2 v=0 i c
    for ((i = 0; i < count; i++)); do
        c=$(rgb $((16 + 40 * i + 16)) $((y + 16)))
        case "$c" in
        "255 255 255") v=$((v * 2 + 1)) ;;
        "0 0 119") v=$((v * 2)) ;;
        *) echo "bad"; return ;;
        esac
    done
    echo "$v"
}
# Waits (up to 5 s) until the row at y shows the value.
expect_row() {
    local name=$1 y=$2 count=$3 want=$4 got
    for _ in $(seq 50); do
        shot
        got=$(read_bits "$y" "$count")
        [ "$got" = "$want" ] && { echo "ok: $name = $want"; return; }
        sleep 0.1
    done
    fail "$name: shows $got, expected $want"
}
code() { expect_row "last code" 100 8 $(($1)); }
keys() { expect_row "KeyState" 140 8 $(($1)); }
buttons() { expect_row "buttons" 180 4 $(($1)); }

# The picture: colour bars through the power-on palette, scaled 2, at the window's place.
expect_row "first KeyState" 140 8 0
declare -A bar=([0]="0 0 0" [1]="0 0 119" [2]="119 0 0" [4]="0 119 0" [8]="68 68 68"
                [9]="0 0 255" [10]="255 0 0" [12]="0 255 0" [15]="255 255 255")
for c in "${!bar[@]}"; do
    got=$(rgb $((40 * c + 20)) 40)
    [ "$got" = "${bar[$c]}" ] || fail "colour bar $c is '$got', expected '${bar[$c]}'"
done
# Crisp scaling: both display pixels of a bar's edge column pair belong to one screen pixel.
[ "$(rgb 39 40)" = "0 0 0" ] && [ "$(rgb 40 40)" = "0 0 119" ] || fail "bar edge not where expected"
echo "ok: colour bars"

# Keys: make and break codes, key repeat by the keyboard, KeyState bits.
xdotool mousemove $((OX + 600 * S)) $((OY + 350 * S))
xdotool windowfocus --sync "$wid" || true
xdotool keydown Return;  code 0x1C; keys 0x10
xdotool keyup Return;    code 0x9C; keys 0x00
xdotool keydown Escape;  code 0x00; keys 0x01
xdotool keyup Escape;    code 0x80; keys 0x00
xdotool keydown KP_8;    code 0x43; keys 0x08
xdotool keyup KP_8;      code 0xC3
xdotool keydown space;   code 0x34; keys 0x10
xdotool keyup space;     code 0xB4; keys 0x00
xdotool keydown Pause;   code 0x60; keys 0x40
xdotool keyup Pause;     code 0xE0; keys 0x00
xdotool keydown F12;     code 0x60; keys 0x40
xdotool keyup F12;       code 0xE0; keys 0x00
xdotool keydown a;       code 0x1D
xdotool keyup a;         code 0x9D
# Caps Lock locks: its make code at the first press, its break code at the next.
xdotool key Caps_Lock;   code 0x71; keys 0x80
xdotool keydown Left;    code 0x3B; keys 0x82
xdotool keyup Left;      code 0xBB; keys 0x80
xdotool key Caps_Lock;   code 0xF1; keys 0x00

# Losing the focus lets go of every held key.
xdotool keydown Right;   code 0x3C; keys 0x20
"$xwin" unfocus;         code 0xBC; keys 0x00
xdotool keyup Right
xdotool windowfocus --sync "$wid" || true

# The mouse: a click lands on the screen pixel under it, through the scale.
buttons 0
xdotool mousemove $((OX + 100 * S + 1)) $((OY + 50 * S + 1))
xdotool mousedown 1;     buttons 2#1010
xdotool mouseup 1;       buttons 2#0010
expect_row "press x" 220 10 100
expect_row "press y" 260 9 50
xdotool click 3;         buttons 2#0011
# The mouse driver's pointer is drawn at the mouse: colour 15 outline at the hot spot's right.
shot
[ "$(rgb 101 52)" = "255 255 255" ] || fail "no pointer at (100, 50): $(rgb 101 52)"
echo "ok: mouse"

# Function 0004h moves the system cursor to the pointer's new place (the W key asks the probe).
xdotool key w;           code 0x91
eval "$(xdotool getmouselocation --shell)"
[ "$X" = $((OX + 480 * S + S / 2)) ] && [ "$Y" = $((OY + 200 * S + S / 2)) ] ||
    fail "system cursor at $X,$Y after the warp, expected $((OX + 480 * S + 1)),$((OY + 200 * S + 1))"
echo "ok: warp"

# F11 and Alt+Enter toggle a letterboxed fullscreen, sending no Return to the machine: first with
# a stand-in for a window manager, which carries the request out, then with none at all, where
# the host covers the display with its window itself.
fullscreen_round() {
    local how=$1 back=$2 wx=$WX wy=$WY
    xdotool key F11
    for _ in $(seq 50); do geometry; [ "$WW" = $SW ] && break; sleep 0.1; done
    [ "$WW" = $SW ] && [ "$WH" = $SH ] || fail "F11 ($how): window ${WW}x$WH, expected fullscreen ${SW}x$SH"
    # The screen stays at scale 2, centred, with black around it.
    OX=$(((SW - 1280) / 2)) OY=$(((SH - 800) / 2))
    expect_row "KeyState in fullscreen ($how)" 140 8 0
    [ "$(rgb 140 40)" = "119 0 119" ] || fail "fullscreen ($how): colour bar 3 is '$(rgb 140 40)'"
    [ "$(od -An -tu1 -j $((5 * SW * 3 + 5 * 3)) -N3 "$work/shot.rgb" | xargs)" = "0 0 0" ] ||
        fail "fullscreen ($how): the border is not black"
    echo "ok: fullscreen ($how)"
    xdotool key $back
    for _ in $(seq 50); do geometry; [ "$WW" = 1280 ] && break; sleep 0.1; done
    [ "$WW" = 1280 ] && [ "$WH" = 800 ] || fail "$back ($how): window ${WW}x$WH, expected 1280x800"
    [ "$WX" = "$wx" ] && [ "$WY" = "$wy" ] || fail "$back ($how): window at $WX,$WY, expected $wx,$wy"
    OX=$WX OY=$WY
    expect_row "KeyState back in the window ($how)" 140 8 0
    [ "$(rgb 140 40)" = "119 0 119" ] || fail "back in the window ($how): colour bar 3 is '$(rgb 140 40)'"
    echo "ok: back to the window ($how)"
}
fullscreen_round "window manager" alt+Return
code 0xF3   # GRPH (Alt) went up last; Return never reached the machine
kill "$wm_pid"
wait "$wm_pid" 2>/dev/null || true
wm_pid=
fullscreen_round "no window manager" F11
"$xwin" fullscreen &
wm_pid=$!

# Closing the window switches the machine off: the program ends at once with status 0.
"$xwin" close "$wid"
for _ in $(seq 50); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$probe_pid" 2>/dev/null && fail "the program still runs after the window was closed"
set +e
wait "$probe_pid"
rc=$?
set -e
probe_pid=
[ "$rc" = 0 ] || fail "exit status $rc after closing the window"
echo "ok: closing the window ends the program with status 0"

# With an input script the SDL host runs it at the idle points, and the machine is switched off
# when it ends. Caps Lock locked on the PC before the program starts is CAPS locked at start.
xdotool key Caps_Lock
printf 'frames 10\nshot start.png\nkey RETURN  # make, then break at the next idle point\nshot after.png\n' >"$work/play.txt"
mkdir "$work/shots"
set +e
QUEN_INPUT="$work/play.txt" QUEN_SHOTS="$work/shots" timeout 20 "$probe" >"$work/probe.log" 2>&1
rc=$?
set -e
[ "$rc" = 0 ] || fail "scripted run: exit status $rc"
S=1 OX=0 OY=0 SW=640
for f in start after; do
    [ -f "$work/shots/$f.png" ] || fail "scripted run: no $f.png"
    convert "$work/shots/$f.png" -depth 8 "rgb:$work/shot.rgb"
    case $f in
    start) [ "$(read_bits 140 8)" = $((0x80)) ] || fail "CAPS not locked at start: KeyState $(read_bits 140 8)" ;;
    after) [ "$(read_bits 100 8)" = $((0x9C)) ] || fail "scripted RETURN: last code $(read_bits 100 8)" ;;
    esac
done
echo "ok: input script in the SDL host, CAPS locked at start"
