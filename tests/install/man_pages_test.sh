#!/usr/bin/env bash
# Each command's manual page covers it: every subcommand and option its usage text names, and for
# the player every setting it reads from the environment.
# Usage: man_pages_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# The page's text as it reads: groff's escapes for minus signs and fonts taken out.
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(ga/`/g' "$1"; }
covers() {  # PAGE WORD...: each word stands in the page, not as part of a longer one
  local page=$1 text w; shift
  text=$(page_text "$page")
  for w in "$@"; do
    grep -qE -- "(^|[^A-Za-z0-9_-])$(sed 's/[]/.?[]/\\&/g' <<<"$w")([^A-Za-z0-9_-]|$)" <<<"$text" ||
      fail "$(basename "$page") does not name $w"
  done
}
for tool in quen-game quen-story quen-pic quen-music quen-explore; do
  page=$src/man/$tool.1
  [ -f "$page" ] || { fail "no manual page for $tool"; continue; }
  usage=$("$build/$tool" --help 2>&1) || fail "$tool --help"
  options=$(grep -oE -- '(^|[][ ])--?[a-z][a-z0-9-]*' <<<"$usage" | tr -d '[] ' | sort -u)
  commands=$(grep -oE -- "$tool [a-z]+( |$)" <<<"$usage" | awk '{print $2}' | sort -u)
  [ -n "$options" ] || fail "no option found in $tool's usage text"
  covers "$page" $options $commands
done
covers "$src/man/quen.6" $("$build/quen" '/?' | grep -oE '/[a-z?]' | sort -u)
settings=$(grep -ohE '"QUEN_[A-Z_]+"' "$src"/src/hosts/host/*.cpp "$src"/src/main.cpp | tr -d '"' | sort -u)
[ -n "$settings" ] || fail "no setting found in the player's sources"
covers "$src/man/quen.6" $settings
[ $failures -eq 0 ] || exit 1
echo "ok: the manual pages cover $(wc -w <<<"$settings") settings and every option of the commands"
