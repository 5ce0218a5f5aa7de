#!/usr/bin/env bash
# The author's loop in the real window, in an X server of its own: the demo project, its first
# scenario a long story (about 60,000 bytes of script, tests/game/long_story.py), played with
# "quen-game play --watch" to its page 41. Then the test saves files on disk as an editor does and a
# screenshot watcher (xwin_tool follow) follows the window: a line of the page changed shows at the
# same page, exactly as the player shows that page of the new files; a broken edit shows its error
# over the screen and the old page stays; the fixed edit comes back; a changed picture is shown in
# place; a changed piece of music starts again. The times from each save to the last change of the
# window are printed (they are measured, not judged: bench/watch_bench.sh compares them).
# Usage: xvfb_watch.sh BUILD_DIR DEMO_PROJECT XWIN_TOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
bin=$1
demo=$2
xwin=$3
start_test_work
qg_pid=
end_watch() {
    [ -n "$qg_pid" ] && kill "$qg_pid" 2>/dev/null
    end_test_work
}
trap end_watch EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/qg.err" ] && tail -n 30 "$work/qg.err" >&2
    if [ -n "${QUEN_TEST_KEEP:-}" ]; then cp "$work"/*.png "$QUEN_TEST_KEEP/" 2>/dev/null || true; fi
    exit 1
}

unset QUEN_VIDEO QUEN_INPUT QUEN_SHOTS QUEN_MOUSE QUEN_GAME WAYLAND_DISPLAY QUEN_AUTO QUEN_TEXT_OUT QUEN_WATCH
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 XDG_DATA_HOME="$work/data"
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi

# The project: the demo's, with the long story as scenario 1.
proj="$work/proj"
mkdir "$proj"
cp -r "$demo/game.quen" "$demo/art" "$demo/music" "$demo/stories" "$proj/"
python3 "$here/long_story.py" 410 >"$proj/stories/story01.story"
"$bin/quen-game" build "$proj" >/dev/null || fail "the project does not build"
game="$proj/game"
(cd "$game" && "$bin/quen" /i >/dev/null) || fail "quen /i"
script_bytes=$(stat -c %s "$game/STORY01.ADV")

# Scenario 1 read to its page 40 headless, with music, and kept as the quick save the window loads.
to_page() {
    local n=$1 i
    echo "key RETURN"
    for i in $(seq 2 "$n"); do printf 'until page\nkey RETURN\n'; done
    echo "until page"
}
{ to_page 40; echo "save quick.state"; } >"$work/to40.txt"
(cd "$game" && QUEN_VIDEO=headless QUEN_INPUT="$work/to40.txt" "$bin/quen") || fail "the headless run to page 40"
# Page 41 as the player shows it from the game's files as they are now (headless, no music).
mkdir "$work/shots"
{ to_page 41; echo "shot page41.png"; } >"$work/to41.txt"
expect() {
    (cd "$game" && QUEN_VIDEO=headless QUEN_MUSIC=none QUEN_INPUT="$work/to41.txt" QUEN_SHOTS="$work/shots" \
        XDG_DATA_HOME="$work/headless-data" "$bin/quen") || fail "the headless run to page 41"
    mv "$work/shots/page41.png" "$work/expect-$1.png"
}
expect before

start_xvfb "$work" 1400x900x24 || fail "Xvfb did not start"
"$bin/quen-game" play --watch "$proj" </dev/null >"$work/qg.out" 2>"$work/qg.err" &
qg_pid=$!
for _ in $(seq 100); do quen_pid=$(pgrep -P "$qg_pid" -x quen || true); [ -n "$quen_pid" ] && break; sleep 0.1; done
[ -n "$quen_pid" ] || fail "quen-game started no player"
wid=$(timeout 10 xdotool search --sync --pid "$quen_pid" | head -n1) || fail "no window"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 800 ] || fail "the window is ${WIDTH}x$HEIGHT, not 1280x800"

# The window's picture at the machine's 640 x 400 (its scale is whole: one pixel of each 2 x 2).
window() { convert "$work/window.ppm" -sample 50% -strip "$work/$1.png"; }
settle() { "$xwin" settle "$wid" "$work/window.ppm" && window "$1"; }
# A key, and the window followed until it has changed and settled.
key() {
    local t
    t=$("$xwin" follow "$wid" "$work/window.ppm" xdotool key "$1") || fail "$2: the screenshot watcher"
    [ "$t" != unchanged ] || fail "$2: the window did not change"
    window "$2"
}
# Waits (up to 30 s) until the window shows a screen of 640 x 400 (a PNG) from a row down, then
# keeps it as NAME.png; fails with what is shown when it does not come.
shows() {
    local name=$1 expected=$2 from=$3
    convert "$expected" -sample 200% "$work/expected.ppm"
    "$xwin" wait "$wid" "$work/expected.ppm" $((from * 2)) "$work/window.ppm" || {
        window "$name"
        fail "$name: the window does not show $(basename "$expected") ($(differ "$work/$name.png" "$expected" 640x$((400 - from))+0+$from) pixels differ)"
    }
    window "$name"
}
# Pixels of a rectangle (WxH+X+Y) in which two screens differ.
differ() {
    convert "$1" -crop "$3" +repage "$work/a.png"
    convert "$2" -crop "$3" +repage "$work/b.png"
    compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}
# Saves a new version of a file as an editor does (a new file renamed over it) and follows the
# window until it has changed and settled: the times go to $work/times, the window to NAME.png.
save() {
    local name=$1 file=$2 t
    t=$("$xwin" follow "$wid" "$work/window.ppm" mv -f -T "$file.new" "$file") || fail "$name: the screenshot watcher"
    window "$name"
    printf '%-34s %s\n' "$name" "$t" >>"$work/times"
    [ "$t" != unchanged ] || fail "$name: the window did not change"
}

settle title
key alt+l page40
key Return page41
shows page41 "$work/expect-before.png" 0
echo "ok: page 41 of a story of $script_bytes bytes of script in the window"

src="$proj/stories/story01.story"
# A line of page 41 changed.
sed 's/^第41頁。.*/第41頁。この行を書き換えた。/' "$src" >"$src.new"
save "a line of page 41 changed" "$src"
expect changed
shows "a line of page 41 changed" "$work/expect-changed.png" 32
grep -q "reloaded story 01" "$work/qg.err" || fail "no notice of the reload"
echo "ok: the changed line shows at page 41"
cp "$work/a line of page 41 changed.png" "$work/good.png"

# A broken edit: its message over the screen, the page as it was under it.
sed 's/^第41頁。.*/&\n@bogus 3/' "$src" >"$src.new"
save "a broken edit" "$src"
grep -q "story01.story:[0-9]*:1: error: unknown command '@bogus'" "$work/qg.err" || fail "no error on the error stream"
[ "$(differ "$work/a broken edit.png" "$work/good.png" 640x200+0+200)" = 0 ] || fail "the page changed under the error"
red=$(convert "$work/a broken edit.png" -crop 640x16+0+20 +repage -format '%[fx:mean.r-mean.g]' info:)
awk -v r="$red" 'BEGIN { exit !(r > 0.1) }' || fail "no error band over the screen ($red)"
echo "ok: the broken edit shows its error, the old page stays"

# Mended: the page comes back with the mended text.
sed -e '/^@bogus 3$/d' -e 's/^第41頁。.*/第41頁。直した行。/' "$src" >"$src.new"
save "the edit mended" "$src"
expect mended
shows "the edit mended" "$work/expect-mended.png" 32
echo "ok: the mended edit comes back at page 41"

# The picture under the page, changed: shown in place (the converter in the time).
convert "$proj/art/PIC001.png" -fill black -draw 'rectangle 40,40,300,200' "png8:$proj/art/PIC001.png.new"
save "picture 1 changed" "$proj/art/PIC001.png"
expect picture
shows "picture 1 changed" "$work/expect-picture.png" 32
echo "ok: the changed picture shows in place"

# The piece playing, changed: it starts again (the notice says so when it is done).
sed 's/^tempo .*/tempo 140/' "$proj/music/bgm02.txt" >"$proj/music/bgm02.txt.new"
cmp -s "$proj/music/bgm02.txt" "$proj/music/bgm02.txt.new" && fail "the piece has no tempo line to change"
save "music 2 changed" "$proj/music/bgm02.txt"
grep -q "reloaded music 2 (it was playing: started again)" "$work/qg.err" || fail "the piece did not start again"
echo "ok: the changed piece starts again"

"$xwin" close "$wid"
for _ in $(seq 50); do kill -0 "$qg_pid" 2>/dev/null || break; sleep 0.1; done
wait "$qg_pid" || fail "quen-game play --watch ended with status $?"
qg_pid= quen_pid=
echo "From the save to the last change of the window, in milliseconds (story: $script_bytes bytes of script):"
cat "$work/times"
