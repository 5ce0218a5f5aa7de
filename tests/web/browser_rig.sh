# Sourced by the browser tests: skips (status 77) without a web build in WEB ($1), puppeteer-core
# or Chromium, unless QUEN_WEB_REQUIRED=1.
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
