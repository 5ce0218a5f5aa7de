#!/usr/bin/env bash
# Runs hostile inputs against two builds of the player and the tools, side by side, and prints a
# table of time, peak memory and outcome for each:
#   bench/robust/attacks.sh BEFORE_DIR AFTER_DIR
# Each DIR holds quen, quen-story, quen-music, quen-pic and game/ (a build folder will do). Every
# run is cut off after LIMIT_S seconds (default 20) and at LIMIT_GB of address space (default 6).
set -uo pipefail
before="$(realpath "$1")"; after="$(realpath "$2")"
bench_dir="$(cd "$(dirname "$0")/.." && pwd)"
limit_s="${LIMIT_S:-20}"; limit_kb=$(( ${LIMIT_GB:-6} * 1024 * 1024 ))
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
cd "$work"

# ---- inputs ----
python3 - <<'PY'
import zlib, struct
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
def png(w, h, idat): return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
# 30000 x 30000 of one colour: a real picture that deflates to well under a megabyte
c = zlib.compressobj(9); row = b"\0" + b"\x40\x80\xc0" * 30000; parts = []
for _ in range(30000): parts.append(c.compress(row))
parts.append(c.flush()); open("big.png", "wb").write(png(30000, 30000, b"".join(parts)))
open("bomb.png", "wb").write(png(1000000, 1000000, zlib.compress(b"\0" * 64)))
open("nest40.txt", "w").write("part a channel 1\n" + "(" * 40 + "c" + ")" * 40 + "\n")
open("nest50000.txt", "w").write("part a channel 1\n" + "(" * 50000 + "c" + ")" * 50000 + "\n")
open("bytes80k.story", "w").write("@story_number 1\n@bytes" + " 41" * 80000 + "\n")
open("bytes1m.story", "w").write("@story_number 1\n@bytes" + " 41" * 1000000 + "\n")
import random; r = random.Random(1)
open("garbage.story", "wb").write(bytes(r.randrange(256) for _ in range(3 << 20)))
open("label.story", "w").write("@story_number 1\n@jump " + "x" * (3 << 20) + "\n@end\n")
open("script100m.txt", "w").write("frames 1\n" * (100 * 1024 * 1024 // 9))
PY
mkfifo fifo
# JPEGs are made from the demo game's title picture by ImageMagick, when it is installed.
if command -v convert >/dev/null; then
  convert "$after/game/PIC000.MI3" -quality 92 rgb.jpg
  head -c $(( $(stat -c %s rgb.jpg) * 9 / 10 )) rgb.jpg > cut.jpg
  convert "$after/game/PIC000.MI3" -colorspace CMYK -quality 92 cmyk.jpg
fi
head -c 100000 /usr/share/sounds/sf2/TimGM6mb.sf2 > cut.sf2

# ---- one run: "time | peak | outcome" ----
run() {
  /usr/bin/time -v -o "$work/time.txt" timeout -s KILL "$limit_s" \
    bash -c 'ulimit -v '"$limit_kb"'; cd "$0" && exec env QUEN_VIDEO=headless "$@"' "$RUN_DIR" "$@" \
    >"$work/run.log" 2>&1 </dev/null
  local st=$?
  local wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  local kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  local lines=$(wc -l <"$work/run.log") bytes=$(stat -c %s "$work/run.log")
  local msg=$(head -c 2000 "$work/run.log" | tr -d '\r' | grep -v '^$' | head -1 | cut -c1-80 | tr '|' '/')
  # A run that was cut off leaves no record of its peak.
  local peak="$((kb / 1024)) MB"
  [ "$st" = 137 ] && msg="cut off (${limit_s} s)" peak="?"
  [ "$lines" -gt 1 ] && msg="$msg (+$((lines - 1)) lines, $((bytes / 1024)) KB)"
  printf '%s | %s | %s: %s' "$wall" "$peak" "$st" "$msg"
}

row() {  # row NAME SETUP_FN COMMAND...   (command words: @BIN@ is the build folder)
  local name="$1" setup="$2"; shift 2
  local cells=()
  for bin in "$before" "$after"; do
    RUN_DIR="$work/dir"; rm -rf "$RUN_DIR"; mkdir -p "$RUN_DIR"
    $setup "$RUN_DIR" "$bin"
    local cmd=("${@//@BIN@/$bin}")
    cells+=("$(run "${cmd[@]}")")
  done
  printf '| %s | %s | %s |\n' "$name" "${cells[0]}" "${cells[1]}"
}

none() { :; }
game() { rm -rf "$1"; cp -r "$2/game" "$1"; head -c 256 /dev/zero >"$1/FLAG.DAT"; printf 'key RETURN\nframes 30\n' >"$1/in.txt"; }
game_fifo_story() { game "$@"; rm "$1/STORY01.ADV"; mkfifo "$1/STORY01.ADV"; }
game_shot_flags() { game "$@"; printf 'shot FLAG.DAT\n' >"$1/in.txt"; }
game_shot_up() { game "$@"; printf 'shot ../x.png\n' >"$1/in.txt"; }

echo "| attack | before: time, peak, status: first line | after: time, peak, status: first line |"
echo "|---|---|---|"
row "FIFO as STORY01.ADV" game_fifo_story env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "FIFO as SoundFont" game env QUEN_INPUT=in.txt QUEN_SOUNDFONT="$work/fifo" @BIN@/quen
row "FIFO as input script" game env QUEN_INPUT="$work/fifo" @BIN@/quen
row "QUEN_INPUT=/dev/zero" game env QUEN_INPUT=/dev/zero @BIN@/quen
row "100 MB input script" game env QUEN_INPUT="$work/script100m.txt" QUEN_MUSIC=none @BIN@/quen
row "shot FLAG.DAT" game_shot_flags env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "shot ../x.png" game_shot_up env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "broken SoundFont" game env QUEN_INPUT=in.txt QUEN_SOUNDFONT="$work/cut.sf2" @BIN@/quen
row "quen-music 40 nested" none @BIN@/quen-music "$work/nest40.txt" out.pai
row "quen-music 50,000 nested" none @BIN@/quen-music "$work/nest50000.txt" out.pai
row "quen-music /dev/zero" none @BIN@/quen-music /dev/zero out.pai
row "quen-story /dev/zero" none @BIN@/quen-story compile /dev/zero
row "quen-pic /dev/zero" none @BIN@/quen-pic /dev/zero out.mi3
row "quen-pic 30000 x 30000 PNG" none @BIN@/quen-pic --fit "$work/big.png" out.mi3
row "quen-pic 10^6 x 10^6 header" none @BIN@/quen-pic --fit "$work/bomb.png" out.mi3
[ -f "$work/cut.jpg" ] && row "quen-pic cut-short JPEG" none @BIN@/quen-pic --fit "$work/cut.jpg" out.mi3
[ -f "$work/cmyk.jpg" ] && row "quen-pic CMYK JPEG" none @BIN@/quen-pic --fit "$work/cmyk.jpg" out.mi3
row "@bytes of 80,000 operands" none @BIN@/quen-story compile "$work/bytes80k.story"
row "@bytes of 1,000,000 operands" none @BIN@/quen-story compile "$work/bytes1m.story"
row "quen-story 3 MB of garbage" none @BIN@/quen-story compile "$work/garbage.story"
row "quen-story 3 MB label name" none @BIN@/quen-story compile "$work/label.story"

# ---- the route explorer ----
# A game of the demo's pictures and music with generated stories (bench/explore/make_games.py), or
# stories given as text, compiled by the build's own quen-story.
explore_stories() {  # explore_stories DIR BIN SOURCE...
  local dir="$1" bin="$2"; shift 2
  game "$dir" "$bin"; rm -f "$dir"/STORY*; mkdir -p "$dir/src"
  local n=0
  for src in "$@"; do n=$((n + 1)); printf '%s' "$src" >"$dir/src/s$n.story"; done
  "$bin/quen-story" compile "$dir"/src/*.story -o "$dir" >/dev/null 2>&1
}
plain_story() { printf '@story_number %s\n@picture 1\nあ\n@page\n@end\n' "$1"; }
explore_k16() {
  game "$1" "$2"; rm -f "$1"/STORY*
  python3 "$bench_dir/explore/make_games.py" choices 16 "$1/src"
  "$2/quen-story" compile "$1"/src/*.story -o "$1" >/dev/null 2>&1
}
explore_self() { explore_stories "$1" "$2" $'@story_number 1\n@story 1\n' "$(plain_story 2)" "$(plain_story 3)" "$(plain_story 4)" "$(plain_story 5)"; }
explore_circle() {
  explore_stories "$1" "$2" $'@story_number 1\n@story 6\n' "$(plain_story 2)" "$(plain_story 3)" "$(plain_story 4)" \
    "$(plain_story 5)" $'@story_number 6\n@story 7\n' $'@story_number 7\n@story 6\n'
}
# quen-explore with a report folder that is a shell command; prints whether that command ran.
cat >"$work/inject.sh" <<'SH'
"$1/quen-explore" . -o "x'; touch F; echo '" >/dev/null 2>&1; st=$?
[ -e F ] && echo "exit $st, the folder's command ran: F was made" || echo "exit $st, no F"
SH
row "quen-explore: 16 yes-or-no questions, all kept" explore_k16 @BIN@/quen-explore .
row "quen-explore: @story 1 in story 1, no wait" explore_self @BIN@/quen-explore .
row "quen-explore: stories 6 -> 7 -> 6, no wait" explore_circle @BIN@/quen-explore .
row "quen-explore -o \"x'; touch F; echo '\"" game bash "$work/inject.sh" @BIN@
