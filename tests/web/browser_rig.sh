# Sourced by the browser tests. need_browser WEB skips (status 77) without a web build in WEB,
# puppeteer-core or Chromium, unless QUEN_WEB_REQUIRED=1. demo_work makes a work folder removed
# at the end ($work, with the output in $work/out unless out names another) and a copy of the
# game's files (from $game) in $work/game.
skip() {
  echo "$*"
  [ "${QUEN_WEB_REQUIRED:-0}" = 1 ] && exit 1
  exit 77
}
need_browser() {
  [ -f "$1/demo/index.html" ] || skip "no demo site at $1/demo (tools/web/build-web.sh builds it)"
  [ -d "$1/npm/node_modules/puppeteer-core" ] || skip "no puppeteer-core in $1/npm"
  [ -x "${QUEN_CHROMIUM:-/usr/bin/chromium}" ] || skip "no Chromium"
}
demo_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  [ -n "$out" ] || out="$work/out"
  mkdir "$work/game"
  cp "$game"/*.MI3 "$game"/*.PAI "$game"/*.ADV "$game"/*.IDX "$work/game/"
}
