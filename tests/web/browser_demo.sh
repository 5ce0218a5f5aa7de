#!/usr/bin/env bash
# The demo site in Debian's headless Chromium (browser_demo.js), against the native player's
# screenshots of the same states, made here by the native player on the same keys and click.
# Usage: browser_demo.sh QUEN GAME_DIR WEB_DIR [OUT_DIR]
# Skipped (77) without a web build or Chromium, unless QUEN_WEB_REQUIRED=1.
set -euo pipefail
quen=$1 game=$2 web=$3 out=${4:-}
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/browser_rig.sh"
need_browser "$web"
demo_work

# The native player's screens: the same steps, each given 20 s, long enough for a page's text to come out whole (the browser waits for each of
# them before its next step).
echo '{"x": 500, "y": 240}' >"$work/answer.json"   # the second answer of the first choice
{
  echo "frames 300"; echo "shot title.png"
  for i in 1 2 3 4 5; do echo "key RETURN"; echo "frames 1200"; echo "shot page$i.png"; done
  echo "move 500 240"; echo "frames 30"; echo "click left"; echo "frames 1200"; echo "shot after-click.png"
  for i in 1 2 3 4 5; do echo "key RETURN"; echo "frames 1200"; echo "shot end$i.png"; done
} >"$work/steps.txt"
(cd "$work/game" && "$quen" /i >/dev/null &&
   QUEN_VIDEO=headless QUEN_INPUT="$work/steps.txt" QUEN_SHOTS="$work" QUEN_MUSIC=none "$quen")
cp "$work/game/FLAG.DAT" "$work/FLAG.DAT"

NODE_PATH="$web/npm/node_modules" node "$here/browser_demo.js" "$web/demo" "$work" "$out"
