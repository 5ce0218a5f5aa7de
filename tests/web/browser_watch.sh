#!/usr/bin/env bash
# The author's loop in a web browser: the demo project served by "quen-game serve" and played in
# Debian's headless Chromium (browser_watch.js); a line of the page on screen edited on disk, and
# the page shows it, as the native player shows that page of the new files; the reload key asks
# the server for a build and the page comes back the same.
# Usage: browser_watch.sh BUILD_DIR DEMO_PROJECT WEB_DIR [OUT_DIR]
# Skipped (77) without a web build or Chromium, unless QUEN_WEB_REQUIRED=1.
set -euo pipefail
bin=$1 demo=$2 web=$3 out=${4:-}
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/browser_rig.sh"
need_browser "$web"
work=$(mktemp -d)
serve_pid=
trap '[ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
[ -n "$out" ] || out="$work/out"
unset QUEN_WATCH QUEN_GAME

# Two copies of the project: the one served, and one with the edit the test makes, whose page 3
# the native player shows as the page must.
for p in proj edited; do
  mkdir "$work/$p"
  cp -r "$demo/game.quen" "$demo/art" "$demo/music" "$demo/stories" "$work/$p/"
done
old="窓を開けると、瓦屋根の向こうに海が見える。"
new="窓を開けると、青い海がすぐそこに見えた。"
grep -q "^$old\$" "$work/proj/stories/story01.story" || { echo "FAIL: no line to edit"; exit 1; }
sed -i "s/^$old\$/$new/" "$work/edited/stories/story01.story"
for p in proj edited; do
  "$bin/quen-game" build "$work/$p" >/dev/null
  (cd "$work/$p/game" && "$bin/quen" /i >/dev/null)
done
{ echo "shot title.png"; echo "key RETURN"
  for i in 1 2 3; do echo "until page"; echo "shot page$i.png"; [ $i = 3 ] || echo "key RETURN"; done
} >"$work/steps.txt"
mkdir "$work/refs" "$work/refs-edited"
(cd "$work/proj/game" && QUEN_VIDEO=headless QUEN_INPUT="$work/steps.txt" QUEN_SHOTS="$work/refs" QUEN_MUSIC=none \
   XDG_DATA_HOME="$work/data" "$bin/quen")
(cd "$work/edited/game" && QUEN_VIDEO=headless QUEN_INPUT="$work/steps.txt" QUEN_SHOTS="$work/refs-edited" \
   QUEN_MUSIC=none XDG_DATA_HOME="$work/data" "$bin/quen")
cp "$work/refs-edited/page3.png" "$work/refs/page3-edited.png"

"$bin/quen-game" serve "$work/proj" --port 0 --site "$web/demo" >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
url=
for _ in $(seq 300); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.err" || true)
  [ -n "$url" ] && break
  kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.err"; echo "FAIL: quen-game serve ended"; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/serve.err"; echo "FAIL: quen-game serve did not start"; exit 1; }
NODE_PATH="$web/npm/node_modules" node "$here/browser_watch.js" "$url" "$work/proj/stories/story01.story" "$old" "$new" \
  "$work/refs" "$out" || { tail -n 20 "$work/serve.err"; exit 1; }
