#!/usr/bin/env bash
# What the demo site keeps across a reload (browser_states.js), in Debian's headless Chromium,
# against the native player's screenshots of the same pages and of the text history over the
# third, made here by the native player.
# Usage: browser_states.sh QUEN GAME_DIR WEB_DIR [OUT_DIR]
# Skipped (77) without a web build or Chromium, unless QUEN_WEB_REQUIRED=1.
set -euo pipefail
quen=$1 game=$2 web=$3 out=${4:-}
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/browser_rig.sh"
need_browser "$web"
demo_work

{
  echo "until choice"; echo "shot title.png"
  for i in 1 2 3 4; do
    echo "key RETURN"; echo "until page"; echo "shot page$i.png"
    [ "$i" = 3 ] && { echo "screen history"; echo "screen shot history.png"; echo "screen close"; }
  done
} >"$work/steps.txt"
(cd "$work/game" && "$quen" /i >/dev/null &&
   XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" QUEN_VIDEO=headless QUEN_INPUT="$work/steps.txt" \
   QUEN_SHOTS="$work" QUEN_MUSIC=none "$quen")

NODE_PATH="$web/npm/node_modules" node "$here/browser_states.js" "$web/demo" "$work" "$out"
