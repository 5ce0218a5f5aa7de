#!/usr/bin/env bash
# The explorer's web report of the demo game opened in headless Chromium from the file system:
# it loads with no message on the console, everything it shows lies in its folder, and the graph
# draws as many endings as the report lists. Leaves a screenshot in OUT/report.png.
# Usage: explore_browser.sh QUEN_EXPLORE GAME_DIR SOURCES_DIR OUT
set -euo pipefail
explore=$1 game=$2 sources=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
status=0
"$explore" "$game" -s "$sources" -o "$out/report" -j 4 > "$out/report.txt" || status=$?
[ "$status" -eq 0 ] || { echo "quen-explore: status $status"; cat "$out/report.txt"; exit 1; }
page="file://$out/report/index.html"

browse() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$out/profile" \
    --enable-logging=stderr --v=0 "$@" "$page"
}
browse --dump-dom > "$out/dom.html" 2> "$out/console.txt"
if grep -q ':CONSOLE' "$out/console.txt"; then
  echo "messages on the console:"; grep ':CONSOLE' "$out/console.txt"; exit 1
fi

endings=$(grep -o '<span id="endings">[0-9]*</span>' "$out/dom.html" | grep -o '[0-9]\+')
drawn=$(grep -o '<span id="graph-endings">[0-9]*</span>' "$out/dom.html" | grep -o '[0-9]\+' || true)
listed=$(grep -c '^  story .* end at ' "$out/report.txt")
echo "endings: report $listed, page $endings, graph $drawn"
[ "$endings" = "$listed" ] && [ "$drawn" = "$listed" ] && [ "$listed" -gt 0 ] || { echo "the graph's endings do not match"; exit 1; }

# Nothing from the network: every picture the page shows is a file beside it.
if grep -Eq '(src|href)="(https?:)?//' "$out/report/index.html"; then echo "the page reaches the network"; exit 1; fi
missing=0
for img in $(grep -o 'src="img/[^"]*"' "$out/report/index.html" | sed 's/src="//; s/"$//' | sort -u); do
  [ -f "$out/report/$img" ] || { echo "missing $img"; missing=1; }
done
[ "$missing" -eq 0 ]

browse --screenshot="$out/report.png" --window-size=1280,1600 2> /dev/null > /dev/null
[ -s "$out/report.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $out/report.png"
