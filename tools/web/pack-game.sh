#!/usr/bin/env bash
# Turns a game folder into a folder of static files that any web server or file host can serve:
# the page, the web player, the synthesizer with its licence, and the game's files with the
# SoundFont packed into game.data. FLAG.DAT is kept in the visitor's browser, by game name.
#   tools/web/pack-game.sh [--web WEB_BUILD] [--name NAME] [--title TITLE] GAME_DIR OUT_DIR
# WEB_BUILD is the web build's folder (default build/web, made by ./build.sh web). NAME (default:
# the game folder's name) keeps the flags of different games apart on one site.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
web="$here/../../build/web"
name="" title=""
while [ $# -gt 2 ]; do
  case "$1" in
    --web) web="$2"; shift 2 ;;
    --name) name="$2"; shift 2 ;;
    --title) title="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
game="$(cd "$1" && pwd)"
out="$2"
player="$web/player/quen.js"
synth="$web/npm/node_modules/js-synthesizer/externals"
[ -f "$player" ] || { echo "pack-game: no web player in $web (./build.sh web builds it)" >&2; exit 1; }
[ -f "$synth/libfluidsynth-2.3.0.js" ] || { echo "pack-game: no synthesizer in $web/npm" >&2; exit 1; }
ls "$game"/*.ADV >/dev/null 2>&1 || ls "$game"/*.adv >/dev/null 2>&1 ||
  { echo "pack-game: $game holds no story files (STORYnn.ADV)" >&2; exit 1; }
soundfont="${QUEN_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}"
[ -f "$soundfont" ] || { echo "pack-game: no SoundFont at $soundfont" >&2; exit 1; }
[ -n "$name" ] || name="$(basename "$game")"
[ -n "$title" ] || title="$name"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/game" "$stage/sf" "$out"
# The game's own files (not what a killed player left behind, not folders).
find "$game" -maxdepth 1 -type f ! -name 'FLAG.DAT.*.new' -exec cp {} "$stage/game/" \;
# Without a FLAG.DAT the first visit starts from the reset file (256 flags at 0), as "quen /i".
[ -f "$stage/game/FLAG.DAT" ] || head -c 256 /dev/zero >"$stage/game/FLAG.DAT"
cp "$soundfont" "$stage/sf/TimGM6mb.sf2"

export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
(cd "$stage" && python3 /usr/share/emscripten/tools/file_packager.py game.data \
   --preload game@/game sf@/sf --js-output=game.js --export-name=QuenGame --no-node 2>&1 >/dev/null | grep -v 'FORCE_FILESYSTEM' >&2 || true)
# The loader in a scope of its own: its "var Module" would take the global name that the
# synthesizer's module lives under.
{ echo "(function () {"; cat "$stage/game.js"; echo "})();"; } >"$out/game.js"
cp "$stage/game.data" "$out/"
cp "$player" "${player%.js}.wasm" "$here/page/index.html" "$here/page/quen-page.js" "$out/"
cp "$synth/libfluidsynth-2.3.0.js" "$out/libfluidsynth.js"
cp "$synth/LICENSE.fluidsynth.txt" "$out/LICENSE.fluidsynth.txt"
node -e 'const [n, t] = process.argv.slice(1);
  process.stdout.write("window.quenGame = " + JSON.stringify({ id: n, title: t }) + ";\n")' \
  "$name" "$title" >"$out/quen-game.js"
echo "pack-game: $out ($(du -sh "$out" | cut -f1)): serve it with any web server, e.g. python3 -m http.server -b 127.0.0.1 -d $out 8000"
