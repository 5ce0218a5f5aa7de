#!/usr/bin/env bash
# The manual's pictures, made by quen's own tools from the demo game as built, so that they show
# what the tools do now: the player's screens (the headless player's input script), a proof
# sheet (quen-story proof), a picture as the player shows it (quen-pic preview), the explorer's
# report of the demo (quen-explore), and the starter project of quen-game new, built and played.
# Usage: make-shots.sh BUILD_DIR SOURCE_DIR OUT_DIR   (OUT_DIR: the site's doc/ folder)
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2") out=$3
mkdir -p "$out"
out=$(realpath "$out")
here=$src/tools/manual
work=$build/manual-work
rm -rf "$work" "$out/shots" "$out/demo-report"
mkdir -p "$work/home" "$out/shots"
# The pictures do not depend on who builds: none of the builder's settings, and a home of the
# build's own for whatever the player keeps (the pages read, the flags of a folder).
while read -r v; do unset "$v"; done < <(compgen -e | grep '^QUEN_' || true)
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share LC_ALL=C.UTF-8
export QUEN_VIDEO=headless QUEN_MUSIC=none
# In a sanitizer build the tools run as the tests run them.
export LSAN_OPTIONS="suppressions=$src/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# The player on a copy of the demo, from a fresh flag file.
mkdir "$work/demo"
find "$build/game" -maxdepth 1 -type f -exec cp {} "$work/demo/" \;
(cd "$work/demo" && "$build/quen" /i >/dev/null &&
   QUEN_INPUT="$here/shots/player.txt" QUEN_SHOTS="$out/shots" "$build/quen")

# A proof of the demo's notices, its contact sheet.
"$build/quen-story" proof "$src/game/stories/story04.story" --game "$build/game" -o "$work/proof" >/dev/null
cp "$work/proof/contact.png" "$out/shots/proof.png"

# A picture of the demo as the player shows it.
"$build/quen-pic" preview "$build/game/PIC006.MI3" "$out/shots/preview.png" >/dev/null

# The explorer's report of the demo, beside the pages.
"$build/quen-explore" "$build/game" -s "$src/game/stories" -o "$out/demo-report" >"$work/explore.txt"

# The starter project, made, built and played as the author's guide says.
(cd "$work" && "$build/quen-game" new mygame >/dev/null &&
   QUEN_INPUT="$here/shots/starter.txt" QUEN_SHOTS="$out/shots" "$build/quen-game" play mygame >/dev/null)
