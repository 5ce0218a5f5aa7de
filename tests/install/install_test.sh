#!/usr/bin/env bash
# cmake --install into a fresh prefix: the player and the tools in bin/, the manual pages, the demo
# game with its desktop entry, icon and AppStream metadata; then, as a user who may not write
# there, the installed player plays the installed demo from / with its flags under XDG_DATA_HOME,
# and quen-game makes, builds and plays a new game in the user's home.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 755 "$work"
prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/quen bin/quen-game bin/quen-story bin/quen-pic bin/quen-music bin/quen-explore \
         share/man/man6/quen.6 share/man/man1/quen-game.1 share/man/man1/quen-story.1 \
         share/man/man1/quen-pic.1 share/man/man1/quen-music.1 share/man/man1/quen-explore.1 \
         share/doc/quen/README.md share/doc/quen/copyright \
         share/applications/quen.desktop share/icons/hicolor/scalable/apps/quen.svg \
         share/metainfo/quen.metainfo.xml share/games/quen-demo/FLAG.DAT \
         share/games/quen-demo/PIC000.MI3 share/games/quen-demo/STORY05.ADV share/games/quen-demo/BGM01.PAI; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
demo=$prefix/share/games/quen-demo
grep -qx "Exec=env QUEN_GAME=$demo quen" "$prefix/share/applications/quen.desktop" || fail "desktop entry: $(grep Exec "$prefix/share/applications/quen.desktop")"
grep -q "^\.I $demo\$" "$prefix/share/man/man6/quen.6" || fail "quen.6 does not name the demo folder"
grep -q "^\.I $prefix/share/doc/quen/doc/story.html\$" "$prefix/share/man/man1/quen-story.1" ||
    fail "quen-story.1 does not name the installed manual's page"
# The manual as it reads: its sources beside the README, and its web site as the build made it,
# pictures and all, in the same folder, so that the links of both lead where they do in the tree.
docs=$prefix/share/doc/quen
(cd "$(dirname "$0")/../../doc" && find . -type f) | while read -r f; do
    cmp -s "$(dirname "$0")/../../doc/$f" "$docs/doc/$f" || fail "not installed as it is: doc/$f"
done
(cd "$build/manual" && find . -type f) | while read -r f; do
    cmp -s "$build/manual/$f" "$docs/$f" || fail "the manual's web site: not installed as built: $f"
done
for f in index.html doc/index.html doc/player.html doc/manual.css doc/shots/title.png doc/demo-report/index.html; do
    [ -f "$docs/$f" ] || fail "not installed: share/doc/quen/$f"
done
for m in "$prefix"/share/man/man*/*; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$m" 2>&1 >/dev/null) || fail "man $m"
    [ -z "$out" ] || fail "man $m: $out"
done
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/quen.metainfo.xml" 2>&1 | grep -q '^E:' &&
        fail "AppStream metadata: $(appstreamcli validate --no-net "$prefix/share/metainfo/quen.metainfo.xml")"
fi
# The installed game belongs to nobody who plays it.
chmod -R a-w "$demo"
flags_before=$(md5sum <"$demo/FLAG.DAT")

# As an unprivileged user: root's permissions would let it write anywhere.
home=$work/home
mkdir -p "$home"
as_user=()
if [ "$(id -u)" = 0 ]; then
    chown 65534:65534 "$home"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
run() {
    (cd "$1" && shift && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$home" QUEN_VIDEO=headless QUEN_MUSIC=none \
        LC_ALL=C.UTF-8 "$@")
}
cat >"$work/title.txt" <<'SCRIPT'
frames 30
shot title.png
frames 90
SCRIPT
chmod 644 "$work/title.txt"
run / "${as_user[@]}" env -u QUEN_MUSIC QUEN_GAME="$demo" QUEN_INPUT="$work/title.txt" QUEN_SHOTS="$home" \
    QUEN_AUDIO_OUT="$home/title.wav" quen 2>"$work/title.err" || fail "the installed demo did not play: $(cat "$work/title.err")"
[ -s "$home/title.png" ] || fail "no title screen"
# The title music, rendered to the file: its loudest sample of the 16-bit samples after the header.
peak=$(od -An -v -t d2 -j 44 "$home/title.wav" | awk '{ for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v } } END { print m + 0 }')
[ "$peak" -gt 1000 ] || fail "the title music is silent (peak $peak): $(cat "$work/title.err")"
cmp -s "$home/.local/share/quen/quen-demo/FLAG.DAT" "$demo/FLAG.DAT" || fail "the flags were not seeded under XDG_DATA_HOME"
[ "$(md5sum <"$demo/FLAG.DAT")" = "$flags_before" ] || fail "the installed FLAG.DAT changed"
echo "ok: the installed demo plays from /, with its music (peak $peak), its flags under XDG_DATA_HOME"

# quen-game from the installed tools: new, build, then scenario 1 to its sea ending.
run "$home" "${as_user[@]}" quen-game new mine >/dev/null || fail "quen-game new"
run "$home" "${as_user[@]}" quen-game build mine >"$work/build.out" || fail "quen-game build: $(cat "$work/build.out")"
grep -q "^quen-game: mine/game: 2 pictures, 1 piece of music, 5 stories" "$work/build.out" || fail "build said: $(cat "$work/build.out")"
printf 'key RETURN\nframes 200\nkey RETURN\nframes 100\nkey RETURN\nframes 100\nkey RETURN\nframes 100\n' >"$work/play.txt"
chmod 644 "$work/play.txt"
run "$home" "${as_user[@]}" env QUEN_INPUT="$work/play.txt" quen-game play mine >/dev/null || fail "quen-game play"
[ "$(od -An -tx1 -j1 -N1 "$home/mine/game/FLAG.DAT" | tr -d ' ')" = 01 ] || fail "scenario 1 did not save its flag"
echo "ok: quen-game new, build and play with the installed tools"
