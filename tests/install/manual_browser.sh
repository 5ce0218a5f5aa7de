#!/usr/bin/env bash
# The manual's web site (the build's manual/ folder) in headless Chromium, served from 127.0.0.1
# by a server of this test's own: every page loads with no message on the console, every link and
# picture of the pages leads to a file of the site (and a link's #anchor to a heading there), no
# request of the browser's fails, nothing comes from the network. Leaves a screenshot of each page
# in OUT.
# Usage: manual_browser.sh SITE_DIR OUT
set -euo pipefail
site=$(realpath "$1") out=$2
rm -rf "$out"
mkdir -p "$out/shots"
out=$(realpath "$out")
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
[ -f "$site/index.html" ] || { echo "FAIL: no manual at $site"; exit 1; }

: >"$out/server.out"  # there before the server's first line: it is read while the server starts
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$out/server.out" 2>"$out/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$out/server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the server did not start: $(cat "$out/server.log")"; exit 1; }
base=http://127.0.0.1:$port

browse() {  # PATH ARGS...: the page at PATH of the site
  local path=$1; shift
  timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$out/profile" \
    --enable-logging=stderr --v=0 "$@" "$base/$path"
}
# The site's pages: the front page, the manual's, and the explorer's report they link to.
pages=$(cd "$site" && find . -name '*.html' -not -path './doc/demo-report/*' | sed 's|^\./||' | sort)
pages="$pages doc/demo-report/index.html"
for page in $pages; do
  name=$(tr / - <<<"$page")
  browse "$page" --dump-dom >"$out/$name.dom" 2>"$out/$name.console" || bad "$page: chromium failed"
  grep -q '</main>\|</body>' "$out/$name.dom" || bad "$page: did not load"
  if grep -q ':CONSOLE' "$out/$name.console"; then bad "$page: $(grep ':CONSOLE' "$out/$name.console")"; fi
  dir=$(dirname "$page")
  # Every link and picture of the page, as the browser sees them.
  for target in $(grep -oE '(href|src)="[^"]*"' "$out/$name.dom" | sed -E 's/^(href|src)="//; s/"$//' | sort -u); do
    case "$target" in
      http:*|https:*|//*) bad "$page reaches the network: $target"; continue ;;
      mailto:*) continue ;;
      '#'*) file=$page ;;
      *) file=$(realpath -m --relative-to="$site" "$site/$dir/${target%%#*}") ;;
    esac
    case "$file" in ../*) bad "$page: $target lies outside the site"; continue ;; esac
    [ -f "$site/$file" ] || { bad "$page: $target: no such file"; continue; }
    if [[ $target == *'#'* ]]; then
      anchor=${target#*#}
      grep -q "id=\"$anchor\"" "$site/$file" || bad "$page: $target: no such anchor in $file"
    fi
  done
done
# The pictures a page shows were fetched as it loaded: none failed. (The explorer's report names
# no icon, so the browser asks for /favicon.ico there; the manual's pages name theirs.)
if grep -E '" [45][0-9][0-9] ' "$out/server.log" | grep -v '"GET /favicon.ico '; then bad "requests that failed (above)"; fi
requests=$(grep -c '"GET ' "$out/server.log" || true)

for page in $pages; do
  browse "$page" --screenshot="$out/shots/$(tr / - <<<"$page" | sed 's/\.html$//').png" --window-size=1280,1600 \
    >/dev/null 2>&1 || bad "$page: no screenshot"
done
[ $fail -eq 0 ] || exit 1
echo "ok: $(wc -w <<<"$pages") pages, $requests requests, every link and picture in the site; screenshots in $out/shots"
