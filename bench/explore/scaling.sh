#!/usr/bin/env bash
# The route explorer against the size of the game, two builds side by side:
#   bench/explore/scaling.sh BEFORE_DIR AFTER_DIR
# Each DIR holds quen-explore, quen-story and game/ (a build folder will do). Prints, for each
# build, the wall time, the peak memory of the explorer and all its players together, and its exit
# status (1: problems or a bound, 2: an error):
#  - the demo game on 1, 2 and 15 players (-j, for a build that has it);
#  - K yes-or-no questions whose answers are all kept (2^K situations), K = 12, 16, 20;
#  - a game of N stories in a chain, N = 10, 20, 40, 80.
# Every run has LIMIT_GB of address space a process (default 8) and LIMIT_S seconds (default 900).
set -uo pipefail
before="$(realpath "$1")"; after="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
limit_gb="${LIMIT_GB:-8}"; limit_s="${LIMIT_S:-900}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

make_game() {  # make_game KIND N DIR
  python3 "$here/make_games.py" "$1" "$2" "$3/src"
  "$after/quen-story" compile "$3"/src/*.story -o "$3/game" >/dev/null
  cp "$after"/game/PIC000.MI3 "$after"/game/PIC001.MI3 "$after"/game/PIC002.MI3 "$after"/game/BGM01.PAI "$3/game/"
}

# run BIN JOBS GAME_DIR [SOURCES]: "seconds | peak MiB | status"
run() {
  local bin="$1" jobs="$2" game="$3"; shift 3
  local j=()
  "$bin/quen-explore" --help 2>/dev/null | grep -q -- ' -j N' && j=(-j "$jobs")
  [ "${#j[@]}" -eq 0 ] && [ "$jobs" != 1 ] && { echo "- | - | no -j"; return; }
  local r
  r=$(timeout -s KILL "$limit_s" python3 "$here/measure.py" --limit-gb "$limit_gb" \
        "$bin/quen-explore" "$game" "$@" "${j[@]}")
  [ -z "$r" ] && { echo "cut off (${limit_s} s) | ? | killed"; return; }
  set -- $r
  local msg="${*:4}"
  echo "$1 s | $2 MiB | $3${msg:+: ${msg:0:60}}"
}

echo "| game | players | before: time, peak, status | after: time, peak, status |"
echo "|---|---|---|---|"
for jobs in 1 2 15; do
  echo "| demo | $jobs | $(run "$before" "$jobs" "$before/game") | $(run "$after" "$jobs" "$after/game") |"
done
for k in 12 16 20; do
  make_game choices "$k" "$work/k$k"
  echo "| $k questions | 1 / 15 | $(run "$before" 1 "$work/k$k/game" -s "$work/k$k/src") | $(run "$after" 15 "$work/k$k/game" -s "$work/k$k/src") |"
done
for n in 10 20 40 80; do
  make_game stories "$n" "$work/s$n"
  for jobs in 1 15; do
    echo "| $n stories | $jobs | $(run "$before" "$jobs" "$work/s$n/game") | $(run "$after" "$jobs" "$work/s$n/game") |"
  done
done
