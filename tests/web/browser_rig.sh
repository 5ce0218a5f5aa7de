# Sourced by the scripts that run the demo site in Chromium, after setting quen, game, web and
# out from their arguments: skips (77) without a web build, puppeteer-core or Chromium, unless
# QUEN_WEB_REQUIRED=1; makes a work folder removed at the end ($work, with the output in
# $work/out unless out names another) and a copy of the game's files in $work/game.
skip() {
  echo "$*"
  [ "${QUEN_WEB_REQUIRED:-0}" = 1 ] && exit 1
  exit 77
}
[ -f "$web/demo/index.html" ] || skip "no demo site at $web/demo (tools/web/build-web.sh builds it)"
[ -d "$web/npm/node_modules/puppeteer-core" ] || skip "no puppeteer-core in $web/npm"
[ -x "${QUEN_CHROMIUM:-/usr/bin/chromium}" ] || skip "no Chromium"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$out" ] || out="$work/out"
mkdir "$work/game"
cp "$game"/*.MI3 "$game"/*.PAI "$game"/*.ADV "$game"/*.IDX "$work/game/"
