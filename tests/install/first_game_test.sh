#!/usr/bin/env bash
# The first game of the README and of the author's guide, made with their commands as written
# (the first indented block holding "quen-game new" in each), run from a folder where build/ is
# the build folder: the project is made and built, and playing it (headless, with a script that
# turns the first pages) reaches its first scenario's text.
# Usage: first_game_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The lines of the first indented code block of a Markdown file that holds "quen-game new".
first_game() {
  awk '/^    / { block = block substr($0, 5) "\n"; next }
       { if (block ~ /quen-game new/) exit; block = "" }
       END { if (block ~ /quen-game new/) printf "%s", block }' "$1"
}
printf 'until choice\nkey RETURN\nuntil page\nkey RETURN\nuntil choice\n' >"$work/turn.txt"
for page in README.md doc/author.md; do
  commands=$(first_game "$src/$page")
  [ -n "$commands" ] || fail "$page shows no first game"
  grep -q 'quen-game play' <<<"$commands" || fail "$page's first game is never played: $commands"
  dir=$work/$(tr / - <<<"$page")
  mkdir -p "$dir/home"
  ln -s "$build" "$dir/build"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    (cd "$dir" && env -i PATH=/usr/bin:/bin HOME="$dir/home" LC_ALL=C.UTF-8 QUEN_VIDEO=headless QUEN_MUSIC=none \
       QUEN_INPUT="$work/turn.txt" QUEN_TEXT_OUT="$dir/text.txt" bash -c "$line") >"$dir/out.txt" 2>&1 ||
      fail "$page: \"$line\" failed: $(cat "$dir/out.txt")"
  done <<<"$commands"
  grep -q '^page: これはシナリオ１の見本です' "$dir/text.txt" ||
    fail "$page: the first game's scenario 1 was not reached: $(cat "$dir/text.txt" 2>/dev/null)"
  grep -q '^choice 1: 海へ行く' "$dir/text.txt" || fail "$page: no choice in the first game: $(cat "$dir/text.txt")"
  echo "ok: $page's first game: $(tr '\n' ';' <<<"$commands")"
done
