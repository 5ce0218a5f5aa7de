#!/usr/bin/env bash
# The web player under node (headless host) against the native player: the same input scripts of
# the demo's routes give byte-identical screenshots (one after every step) and FLAG.DAT, and with
# the music on (the synthesizer the page loads, through the player's bridge), the same sound.
# Usage: node_vs_native.sh QUEN GAME_DIR WEB_DIR
# WEB_DIR is the web build (tools/web/build-web.sh); without it the test is skipped (77), unless
# QUEN_WEB_REQUIRED=1.
set -euo pipefail
quen=$1 game=$2 web=$3
here="$(cd "$(dirname "$0")" && pwd)"
runner="$here/../../tools/web/run-node.js"
synth="$web/npm/node_modules/js-synthesizer/externals/libfluidsynth-2.3.0.js"
player="$web/player/quen.js"
if [ ! -f "$player" ]; then
  echo "no web player at $player (tools/web/build-web.sh builds it)"
  [ "${QUEN_WEB_REQUIRED:-0}" = 1 ] && exit 1
  exit 77
fi
work=$(mktemp -d)
[ -n "${QUEN_TEST_KEEP:-}" ] && work=$QUEN_TEST_KEEP && mkdir -p "$work"
[ -n "${QUEN_TEST_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

keys() { local i; for ((i = 0; i < $2; ++i)); do echo "key $1"; done; }
answer() { keys DOWN "$1"; echo "key RETURN"; }
n=0
shot() { n=$((n + 1)); echo "shot s$(printf %03d $n).png"; }
# R<n>: n pages, A<i>: answer i; a screenshot after each step.
route() {
  local story=$1 step; shift
  n=0
  answer $((story - 1)); shot
  for step in "$@"; do
    case $step in
      R*) keys RETURN "${step#R}" ;;
      A*) answer "${step#A}" ;;
    esac
    shot
  done
  answer 5
}

# Each route: name, FLAG.DAT before (hex pairs "address=value", or -), title entry, steps.
routes=(
  "s1_lighthouse_ask - 1 R4 A0 R1 A0 R4"
  "s1_beach_sunset - 1 R4 A1 R1 A3 R3"
  "s2_together_three_wrong - 2 R1 A2 R1 R2 A0 R1 A1 R1 A8 R3"
  "s3_all_together 1=3,2=1,10=15 3 R2 A1 R5 A5 R3"
)
gallery() { answer 4; keys RETURN 1; local k; for k in 0 1 2 3 4 5 6; do answer $k; shot; keys RETURN 1; done; answer 7; shot; answer 5; }

run_both() {  # name script-file [flags [music]]
  local name=$1 script=$2 flags=${3:--} music=${4:-}
  for side in native web; do
    local d="$work/$name/$side"
    mkdir -p "$d/shots"
    cp "$game"/*.MI3 "$game"/*.PAI "$game"/*.ADV "$game"/*.IDX "$d/"
    if [ "$side" = native ]; then
      (cd "$d" && QUEN_VIDEO=headless "$quen" /i >/dev/null)
    else
      (cd "$d" && QUEN_VIDEO=headless node "$runner" "$player" /i >/dev/null)
    fi
    if [ "$flags" != - ]; then
      python3 - "$d/FLAG.DAT" "$flags" <<'PY'
import sys
b = bytearray(256)
for kv in sys.argv[2].split(","):
    a, v = kv.split("=")
    b[int(a)] = int(v)
open(sys.argv[1], "wb").write(b)
PY
    fi
    local env=(QUEN_VIDEO=headless QUEN_INPUT="$script" QUEN_SHOTS=shots QUEN_MUSIC=none)
    if [ -n "$music" ]; then
      env=(QUEN_VIDEO=headless QUEN_INPUT="$script" QUEN_SHOTS=shots QUEN_AUDIO_OUT=music.wav
           QUEN_SOUNDFONT=/usr/share/sounds/sf2/TimGM6mb.sf2 QUEN_WEB_SYNTH="$synth")
    fi
    local rc=0
    if [ "$side" = native ]; then
      (cd "$d" && env "${env[@]}" "$quen" >"$d/out.txt" 2>&1) || rc=$?
    else
      (cd "$d" && env "${env[@]}" node "$runner" "$player" >"$d/out.txt" 2>&1) || rc=$?
    fi
    echo "$rc" >"$d/status"
  done
  local a="$work/$name/native" b="$work/$name/web"
  cmp -s "$a/status" "$b/status" || fail "$name: exit status native $(cat "$a/status"), web $(cat "$b/status")"
  cmp -s "$a/out.txt" "$b/out.txt" || { diff "$a/out.txt" "$b/out.txt" >&2 || true; fail "$name: messages differ"; }
  cmp "$a/FLAG.DAT" "$b/FLAG.DAT" || fail "$name: FLAG.DAT differs"
  if [ -n "$music" ]; then
    [ "$(stat -c %s "$a/music.wav")" -gt 1000000 ] || fail "$name: hardly any music rendered"
    cmp "$a/music.wav" "$b/music.wav" || fail "$name: the music differs"
  fi
  local count; count=$(ls "$a/shots" | wc -l)
  [ "$count" -gt 0 ] || fail "$name: no screenshots"
  [ "$(ls "$b/shots")" = "$(ls "$a/shots")" ] || fail "$name: different screenshots taken"
  for f in "$a"/shots/*.png; do
    cmp -s "$f" "$b/shots/$(basename "$f")" || fail "$name: $(basename "$f") differs"
  done
  echo "$name: $count screenshots, FLAG.DAT${music:+ and the music} identical (exit $(cat "$a/status"))"
}

for r in "${routes[@]}"; do
  set -- $r
  name=$1 flags=$2 story=$3; shift 3
  route "$story" "$@" >"$work/$name.txt"
  run_both "$name" "$work/$name.txt" "$flags"
done
n=0
gallery >"$work/gallery.txt"
run_both gallery "$work/gallery.txt" "10=127"
# With music: the title's piece, then scenario 1's, each for a while.
{ echo "frames 600"; answer 0; echo "frames 900"; shot; keys RETURN 2; shot; } >"$work/music.txt"
run_both music "$work/music.txt" - music
