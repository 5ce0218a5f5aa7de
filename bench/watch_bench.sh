#!/usr/bin/env bash
# The author's loop measured in the real window, in an X server of its own: the demo project with
# a long story as scenario 1 (tests/game/long_story.py: about 60,000 bytes of script), read to its
# page 41. Each round saves a change as an editor does and times, with a screenshot watcher, the
# window from the save to its last change: a line of the page, the picture under it (a photograph,
# the converter's search for a dither included), the piece playing (the notice that it started again). Beside it, the old loop for the
# same line: the window closed, the project built, the player started and walked to page 41 with
# each key pressed as soon as the page before is out.
# Usage: bench/watch_bench.sh [BUILD_DIR] [ROUNDS]     (default: build, 5 rounds)
# Needs Xvfb, xdotool and ImageMagick (the test setup installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
xwin="$bin/tests/xwin_tool"
[ -x "$xwin" ] || { echo "watch_bench: no $xwin (build with QUEN_TESTS=ON)" >&2; exit 1; }
. "$root/tests/support/xvfb.sh"
start_test_work
qg_pid=
trap '[ -z "$qg_pid" ] || kill "$qg_pid" 2>/dev/null; end_test_work' EXIT
unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE QUEN_GAME WAYLAND_DISPLAY QUEN_AUTO QUEN_TEXT_OUT QUEN_WATCH
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 XDG_DATA_HOME="$work/data"

proj="$work/proj"
mkdir "$proj"
cp -r "$bin/demo-project/game.quen" "$bin/demo-project/art" "$bin/demo-project/music" "$bin/demo-project/stories" "$proj/"
python3 "$root/tests/game/long_story.py" 410 >"$proj/stories/story01.story"
# The picture under the page a photograph (a fractal plasma), converted as quen-pic converts one
# by default: the dither searched for.
convert -size 1280x800 -seed 1 plasma:fractal "$proj/art/photo.png"
sed -i 's|^picture 1 .*|picture 1 art/photo.png --crop|' "$proj/game.quen"
"$bin/quen-game" build "$proj" >/dev/null
game="$proj/game"
(cd "$game" && "$bin/quen" /i >/dev/null)
{ echo "key RETURN"; for _ in $(seq 2 40); do printf 'until page\nkey RETURN\n'; done; echo "until page"; echo "save quick.state"; } >"$work/to40.txt"
(cd "$game" && QUEN_VIDEO=headless QUEN_INPUT="$work/to40.txt" "$bin/quen")
start_xvfb "$work" 1400x900x24

window_of() {
    local pid=$1 w=
    w=$(timeout 10 xdotool search --sync --pid "$pid" | head -n1)
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    echo "$w"
}
ms() { sed -n 's/^first [0-9]* last \([0-9]*\)$/\1/p'; }
src="$proj/stories/story01.story"
edit_line() { sed "s/^第41頁。.*/第41頁。$1/" "$src" >"$src.new"; }

# The loop with --watch.
"$bin/quen-game" play --watch "$proj" </dev/null >"$work/qg.out" 2>"$work/qg.err" &
qg_pid=$!
for _ in $(seq 100); do quen_pid=$(pgrep -P "$qg_pid" -x quen || true); [ -n "$quen_pid" ] && break; sleep 0.1; done
wid=$(window_of "$quen_pid")
"$xwin" settle "$wid" "$work/w.ppm"
"$xwin" follow "$wid" "$work/w.ppm" xdotool key alt+l >/dev/null
"$xwin" follow "$wid" "$work/w.ppm" xdotool key Return >/dev/null
story=() picture=() piece=()
for r in $(seq "$rounds"); do
    edit_line "書き換え$r。"
    story+=("$("$xwin" follow "$wid" "$work/w.ppm" mv -f -T "$src.new" "$src" | ms)")
    convert -size 1280x800 -seed $((r + 1)) plasma:fractal "png:$proj/art/photo.png.new"
    picture+=("$("$xwin" follow "$wid" "$work/w.ppm" mv -f -T "$proj/art/photo.png.new" "$proj/art/photo.png" | ms)")
    sed "s/^tempo .*/tempo $((100 + r * 5))/" "$proj/music/bgm02.txt" >"$proj/music/bgm02.txt.new"
    piece+=("$("$xwin" follow "$wid" "$work/w.ppm" mv -f -T "$proj/music/bgm02.txt.new" "$proj/music/bgm02.txt" | ms)")
    sleep 4  # the notice gone
done
"$xwin" close "$wid"
wait "$qg_pid" || true
qg_pid= quen_pid=
grep -c "it was playing: started again" "$work/qg.err" >"$work/restarts" || true

# The old loop for the same line: quit, build, start, walk to page 41 (the title's entry, then 40
# pages, each key as soon as the page before is out).
old=() build=() start=() walk=()
xdotool key Caps_Lock  # the text of each page at once, from now on
for r in $(seq "$rounds"); do
    edit_line "前のやり方$r。"
    t0=$(date +%s%N)
    mv -f -T "$src.new" "$src"
    "$bin/quen-game" build "$proj" >/dev/null
    t1=$(date +%s%N)
    (cd "$game" && exec "$bin/quen" </dev/null >/dev/null 2>&1) &
    quen_pid=$!
    wid=$(window_of "$quen_pid")
    "$xwin" settle "$wid" "$work/w.ppm"
    t2=$(date +%s%N)
    export XWIN_QUIET_MS=100
    for _ in $(seq 41); do "$xwin" follow "$wid" "$work/w.ppm" xdotool key Return >/dev/null; done
    unset XWIN_QUIET_MS
    t3=$(date +%s%N)
    "$xwin" close "$wid"
    wait "$quen_pid" || true
    quen_pid=
    # The settle after the start and the quiet after each page are the watcher's own, not the loop's.
    build+=($(( (t1 - t0) / 1000000 ))) start+=($(( (t2 - t1) / 1000000 - 500 ))) walk+=($(( (t3 - t2) / 1000000 - 41 * 100 )))
    old+=($(( (t3 - t0) / 1000000 - 500 - 41 * 100 )))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
row() { printf '%-52s %8s %8s %8s\n' "$1" "$(median "${@:2}")" "$(printf '%s\n' "${@:2}" | sort -n | head -1)" "$(printf '%s\n' "${@:2}" | sort -n | tail -1)"; }
bytes=$(stat -c %s "$game/STORY01.ADV")
echo "The author's loop, $rounds rounds, milliseconds (story 1: $bytes bytes of script, $(stat -c %s "$src") of source; page 41):"
printf '%-52s %8s %8s %8s\n' "" median min max
row "save to the changed page, --watch" "${story[@]}"
row "save to the changed picture (a photograph), --watch" "${picture[@]}"
row "save to the piece started again, --watch" "${piece[@]}"
row "old loop: save to the changed page" "${old[@]}"
row "  of it: quen-game build" "${build[@]}"
row "  of it: start to the title menu" "${start[@]}"
row "  of it: walk to page 41 (41 keys)" "${walk[@]}"
echo "ratio, old loop / --watch, for the page: $(awk -v a="$(median "${old[@]}")" -v b="$(median "${story[@]}")" 'BEGIN { printf "%.0f", a / b }')"
echo "pieces started again: $(cat "$work/restarts") of $rounds"
