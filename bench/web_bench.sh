#!/usr/bin/env bash
# The web player's benchmark: sizes of the demo site (as served and gzipped), load time to the
# title picture and the main thread's busy share at the title, with and without music, and the
# time from a key to the next page on the canvas, with run-ahead and without.
#   bench/web_bench.sh [BUILD_DIR]     (after ./build.sh web)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
site="$build/web/demo"
[ -f "$site/index.html" ] || { echo "no demo site: run ./build.sh web first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== sizes of $site"
for f in quen.wasm quen.js game.data libfluidsynth.js game.js quen-page.js index.html; do
  printf "%-18s %9d bytes  %9d gzipped\n" "$f" "$(stat -c %s "$site/$f")" "$(gzip -9c "$site/$f" | wc -c)"
done

# The native title screen, to know when the page shows it.
mkdir "$work/game"
cp "$build/game"/*.MI3 "$build/game"/*.PAI "$build/game"/*.ADV "$build/game"/*.IDX "$work/game/"
printf 'frames 300\nshot title.png\n' >"$work/steps.txt"
(cd "$work/game" && "$build/quen" /i >/dev/null &&
   QUEN_VIDEO=headless QUEN_INPUT="$work/steps.txt" QUEN_SHOTS="$work" QUEN_MUSIC=none "$build/quen")
convert "$work/title.png" -depth 8 "rgb:$work/title.rgb"

echo "== in headless Chromium (two rounds)"
NODE_PATH="$build/web/npm/node_modules" node "$root/bench/web_bench.js" "$site" "$work/title.rgb"

echo "== a key's answer on the canvas, with run-ahead and without (two rounds)"
NODE_PATH="$build/web/npm/node_modules" node "$root/bench/web_click.js" "$site"
