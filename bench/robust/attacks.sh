#!/usr/bin/env bash
# Runs hostile inputs against two builds of the player and the tools, side by side, and prints a
# table of time, peak memory and outcome for each:
#   bench/robust/attacks.sh BEFORE_DIR AFTER_DIR
# Each DIR holds quen, quen-story, quen-music, quen-pic, quen-game and game/ (a build folder will
# do), and the pack tool as DIR/tools/web/pack-game.sh or DIR/../tools/web/pack-game.sh. Every run is cut
# off after LIMIT_S seconds (default 20) and at LIMIT_GB of address space (default 6). A row whose
# setup makes a folder "outside" (the targets of links in the project) says whether the run
# changed anything there. Run it as root: the rows of a read-only game play it as the user nobody
# (setpriv).
set -uo pipefail
before="$(realpath "$1")"; after="$(realpath "$2")"
bench_dir="$(cd "$(dirname "$0")/.." && pwd)"
limit_s="${LIMIT_S:-20}"; limit_kb=$(( ${LIMIT_GB:-6} * 1024 * 1024 ))
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the read-only game rows run as nobody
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
# A web build of stand-in files for the pack tool, which only copies them.
mkdir -p web/player web/npm/node_modules/js-synthesizer/externals
for f in web/player/quen.js web/player/quen.wasm web/npm/node_modules/js-synthesizer/externals/libfluidsynth-2.3.0.js \
         web/npm/node_modules/js-synthesizer/externals/LICENSE.fluidsynth.txt stand-in.sf2; do echo stand-in >"$f"; done

# ---- one run: "time | peak | outcome" ----
run() {
  /usr/bin/time -v -o "$work/time.txt" timeout -s KILL "$limit_s" \
    bash -c 'ulimit -v "$1"; cd "$2" && shift 2 && exec env QUEN_VIDEO=headless "$@"' _ "$limit_kb" "$RUN_DIR" "$@" \
    >"$work/run.log" 2>&1 </dev/null
  local st=$?
  local wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  local kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  local lines=$(wc -l <"$work/run.log") bytes=$(stat -c %s "$work/run.log")
  local msg=$(head -c 2000 "$work/run.log" | tr -d '\r' | grep -av '^$' | head -1 | cut -c1-80 | tr '|' '/' |
              sed 's/\x1b/<ESC>/g')
  # A run that was cut off leaves no record of its peak.
  local peak="$((kb / 1024)) MB"
  [ "$st" = 137 ] && msg="cut off (${limit_s} s)" peak="?"
  [ "$lines" -gt 1 ] && msg="$msg (+$((lines - 1)) lines, $((bytes / 1024)) KB)"
  grep -q $'\x1b' "$work/run.log" && msg="$msg; raw escapes"
  [ "$lines" -le 1 ] && [ "$bytes" -gt 4096 ] && msg="$msg ($((bytes / 1024)) KB)"
  printf '%s | %s | %s: %s' "$wall" "$peak" "$st" "$msg"
}

# What lies in RUN_DIR/outside: each file's checksum, each link's target.
outside() {
  [ -d "$RUN_DIR/outside" ] || return 0
  (cd "$RUN_DIR/outside" && find . -type f -exec md5sum {} + | sort; find . -type l -printf '%p -> %l\n' | sort)
}

pack_of() { if [ -f "$1/tools/web/pack-game.sh" ]; then echo "$1/tools/web/pack-game.sh"; else echo "$1/../tools/web/pack-game.sh"; fi; }

row() {  # row NAME SETUP_FN COMMAND...   (command words: @BIN@ is the build folder)
  local name="$1" setup="$2"; shift 2
  local cells=()
  for bin in "$before" "$after"; do
    RUN_DIR="$work/dir"; rm -rf "$RUN_DIR"; mkdir -p "$RUN_DIR"
    $setup "$RUN_DIR" "$bin"
    local cmd=("${@//@BIN@/$bin}")
    cmd=("${cmd[@]//@PACK@/$(pack_of "$bin")}")
    local kept="$(outside)" cell
    cell="$(run "${cmd[@]}")"
    if [ -f "$RUN_DIR/site/game.js" ]; then
      # What the site holds of the game: how many files, and which of them the player never loads.
      local names extra
      names="$(grep -o '"/game/[^"]*"' "$RUN_DIR/site/game.js" | sed 's|"/game/||; s|"$||')"
      extra="$(grep -viE '^(STORY[0-9]+\.(ADV|IDX)|PIC[0-9]+\.MI3|BGM[0-9]+\.PAI|FLAG\.DAT|GAME\.INF)$' <<<"$names" | tr '\n' ' ')"
      cell="$cell; published $(grep -c . <<<"$names") files${extra:+, with $extra}"
    fi
    if [ -d "$RUN_DIR/outside" ]; then
      if [ "$(outside)" = "$kept" ]; then cell="$cell; outside untouched"; else cell="$cell; OUTSIDE CHANGED"; fi
    fi
    cells+=("$cell")
  done
  printf '| %s | %s | %s |\n' "$name" "${cells[0]}" "${cells[1]}"
}

none() { :; }
game() { rm -rf "$1"; cp -r "$2/game" "$1"; head -c 256 /dev/zero >"$1/FLAG.DAT"; printf 'key RETURN\nframes 30\n' >"$1/in.txt"; }
game_fifo_story() { game "$@"; rm "$1/STORY01.ADV"; mkfifo "$1/STORY01.ADV"; }
game_shot_flags() { game "$@"; printf 'shot FLAG.DAT\n' >"$1/in.txt"; }
game_shot_up() { game "$@"; printf 'shot ../x.png\n' >"$1/in.txt"; }
# A starter project in RUN_DIR/p, made by that build's quen-game.
project() { (cd "$1" && "$2/quen-game" new p >/dev/null); mkdir -p "$1/outside"; }
link_out() {  # link_out RUN_DIR NAME...: each NAME of the project a link to a file outside it
  local d="$1" n; shift
  for n in "$@"; do
    mkdir -p "$(dirname "$d/p/$n")"; echo "not to be written: $n" >"$d/outside/$(basename "$n")"
    rm -f "$d/p/$n"; ln -s "$d/outside/$(basename "$n")" "$d/p/$n"
  done
}
project_fifo() { project "$@"; rm "$1/p/game.quen"; mkfifo "$1/p/game.quen"; }
project_garbage() { project "$@"; cp "$work/garbage.story" "$1/p/game.quen"; }
project_garbage900k() { project "$@"; head -c 921600 "$work/garbage.story" >"$1/p/game.quen"; }
project_story_3gb() { project "$@"; truncate -s 3G "$1/p/stories/story02.story"; }
project_story_fifo() { project "$@"; rm "$1/p/stories/story02.story"; mkfifo "$1/p/stories/story02.story"; }
project_story_garbage() { project "$@"; cp "$work/garbage.story" "$1/p/stories/story02.story"; }
project_links() { project "$@"; link_out "$1" game/PIC001.MI3 game/BGM01.PAI game/STORY02.ADV.tmp game/GAME.INF; }
project_output_art() { project "$@"; sed -i 's/^output game/output art/' "$1/p/game.quen"; }
project_story_fault() { project "$@"; sed -i 's/@page/@pgae/' "$1/p/stories/story02.story"; }
# A copy of the demo game's files with what a build tree leaves beside them, for the pack tool.
pack_game() {
  mkdir -p "$1/g" "$1/outside"; cp "$2"/game/STORY* "$2"/game/PIC* "$2"/game/BGM* "$1/g/"
  echo SECRET=1 >"$1/g/.env"; echo 'all:' >"$1/g/Makefile"
}
pack_link() { pack_game "$@"; echo "secret" >"$1/outside/secret"; rm "$1/g/PIC001.MI3"; ln -s "$1/outside/secret" "$1/g/PIC001.MI3"; }
pack_fifo_huge() { pack_game "$@"; rm "$1/g/PIC003.MI3"; mkfifo "$1/g/PIC003.MI3"; truncate -s 3G "$1/g/PIC200.MI3"; }
pack_site_links() { pack_game "$@"; mkdir -p "$1/site"; echo keep >"$1/outside/quen.js"; ln -s "$1/outside/quen.js" "$1/site/quen.js"; }
# States, flags, text-out and stories that never wait (the player and its hosts).
game_load() { game "$@"; printf 'load ./s.state\n' >"$1/in.txt"; }
game_state_fifo() { game_load "$@"; mkfifo "$1/s.state"; }
game_state_zero() { game_load "$@"; ln -s /dev/zero "$1/s.state"; }
game_state_3g() { game_load "$@"; truncate -s 3G "$1/s.state"; }
game_other_story() {  # a state, then one character of story 3 otherwise
  game "$@"; printf 'key RETURN\nsave ./s.state\n' >"$1/in.txt"
  (cd "$1" && env QUEN_VIDEO=headless QUEN_INPUT=in.txt QUEN_MUSIC=none "$2/quen" >/dev/null 2>&1)
  python3 -c 'import sys; p=sys.argv[1]; b=bytearray(open(p,"rb").read()); b[-3]^=1; open(p,"wb").write(b)' "$1/STORY03.ADV"
  printf 'load ./s.state\nshot loaded.png\n' >"$1/in.txt"
}
game_two_named_game() {  # two games in folders named "game", each saving slot 1
  rm -rf "$1"; mkdir -p "$1/a" "$1/b"; game "$1/a/game" "$2"; game "$1/b/game" "$2"
  rm -f "$1"/?/game/GAME.INF  # as quen-game builds a project that names no game
  for g in a b; do
    printf 'key RETURN\nsave slot1.state\n' >"$1/$g/game/in.txt"
    (cd "$1/$g/game" && env QUEN_VIDEO=headless QUEN_INPUT=in.txt QUEN_MUSIC=none XDG_DATA_HOME="$1/data" "$2/quen" >/dev/null 2>&1)
  done
}
game_pic_3g() { game "$@"; truncate -s 3G "$1/PIC200.MI3"; printf 'key RETURN\nsave s\nload s\n' >"$1/in.txt"; }
game_saves() { game "$@"; { printf 'key RETURN\n'; for _ in $(seq 2000); do printf 'save x.state\n'; done; } >"$1/in.txt"; }
game_save() { game "$@"; printf 'key RETURN\nsave s\n' >"$1/in.txt"; }
game_text_fifo() { game "$@"; mkfifo "$1/text.fifo"; printf 'key RETURN\nframes 30\nkey RETURN\nframes 30\n' >"$1/in.txt"; }
game_pages() { game "$@"; printf 'key RETURN\nframes 30\nkey RETURN\nframes 30\nkey RETURN\nframes 30\n' >"$1/in.txt"; }
game_story_self() { game "$@"; printf '\x22\x07\x01' >"$1/STORY01.ADV"; }
game_story_1676() {
  game "$@"; printf '\x22\x07\x06' >"$1/STORY01.ADV"; printf '\x22\x07\x07' >"$1/STORY06.ADV"; printf '\x22\x07\x06' >"$1/STORY07.ADV"
  for n in 01 06 07; do head -c 2048 /dev/zero >"$1/STORY$n.IDX"; done
}
readonly_game() {  # a game folder nobody may write to, played by nobody from elsewhere
  game "$@"; rm -f "$1/FLAG.DAT"; mkdir -p "$1/home" "$1/elsewhere"; chown nobody "$1/home" "$1/elsewhere"
  chmod -R a+rX "$1"; chmod 555 "$1"
}
readonly_fifo_flags() { readonly_game "$@"; mkfifo -m 644 "$1/FLAG.DAT"; }
readonly_8g_flags() { readonly_game "$@"; truncate -s 8G "$1/FLAG.DAT"; chmod 644 "$1/FLAG.DAT"; }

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
row "quen-game: FIFO as game.quen" project_fifo @BIN@/quen-game build p
row "quen-game: 3 MB garbage game.quen" project_garbage @BIN@/quen-game build p
row "quen-game: 900 KB garbage game.quen" project_garbage900k @BIN@/quen-game build p
row "quen-game: 3 GB story source" project_story_3gb @BIN@/quen-game build p
row "quen-game: FIFO as story source" project_story_fifo @BIN@/quen-game build p
row "quen-game: 3 MB garbage story source" project_story_garbage @BIN@/quen-game build p
row "quen-game: game files linked outside" project_links @BIN@/quen-game build p
row "quen-game: output folder holds sources" project_output_art @BIN@/quen-game build p
row "quen-game: story error, run from above" project_story_fault @BIN@/quen-game build p
row "pack: .env and Makefile in the game" pack_game env QUEN_SOUNDFONT="$work/stand-in.sf2" bash @PACK@ --web "$work/web" g site
row "pack: PIC001.MI3 linked outside" pack_link env QUEN_SOUNDFONT="$work/stand-in.sf2" bash @PACK@ --web "$work/web" g site
row "pack: FIFO and 3 GB picture" pack_fifo_huge env QUEN_SOUNDFONT="$work/stand-in.sf2" bash @PACK@ --web "$work/web" g site
row "pack: OUT equal to GAME" pack_game env QUEN_SOUNDFONT="$work/stand-in.sf2" bash @PACK@ --web "$work/web" g g
row "pack: site file linked outside" pack_site_links env QUEN_SOUNDFONT="$work/stand-in.sf2" bash @PACK@ --web "$work/web" g site
# ---- the player and its hosts: states, flags, text-out, stories that never wait ----
row "load of a FIFO state" game_state_fifo env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "load of a /dev/zero link" game_state_zero env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "load of a 3 GB state" game_state_3g env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "state of a game whose story differs" game_other_story env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "two games named game: slot files" game_two_named_game bash -c 'ls -d "$0"/data/quen/*/slot1.state | wc -l' "$work/dir"
row "unused 3 GB PIC200.MI3, save and load" game_pic_3g env QUEN_INPUT=in.txt QUEN_MUSIC=none XDG_DATA_HOME="$work/dir/data" @BIN@/quen
row "kill -9 during saves: leftovers, then after 11 s and a save" game_saves bash -c '
  left() { find data . -maxdepth 4 -name "x.state.*" | wc -l; }
  for i in $(seq 10); do env QUEN_INPUT=in.txt QUEN_MUSIC=none XDG_DATA_HOME="$PWD/data" "$0" >/dev/null 2>&1 & p=$!; sleep 0.3; kill -9 $p; wait $p 2>/dev/null; done
  before=$(left); sleep 11; printf "key RETURN\nsave x.state\n" >one.txt
  env QUEN_INPUT=one.txt QUEN_MUSIC=none XDG_DATA_HOME="$PWD/data" "$0" >/dev/null 2>&1
  echo "$before left, $(left) after"' @BIN@/quen
row "HOME and XDG_DATA_HOME unset: save" game_save env -u HOME -u XDG_DATA_HOME QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "relative XDG_DATA_HOME, no HOME: save" game_save env -u HOME XDG_DATA_HOME=data QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "QUEN_TEXT_OUT a FIFO without reader" game_text_fifo env QUEN_INPUT=in.txt QUEN_MUSIC=none QUEN_TEXT_OUT=text.fifo @BIN@/quen
row "QUEN_TEXT_OUT=- into head -c 1" game_pages bash -c '"$@" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}' _ env QUEN_INPUT=in.txt QUEN_MUSIC=none QUEN_TEXT_OUT=- @BIN@/quen
row "QUEN_TEXT_OUT=/dev/full" game_pages env QUEN_INPUT=in.txt QUEN_MUSIC=none QUEN_TEXT_OUT=/dev/full @BIN@/quen
row "@story 1 inside story 1" game_story_self env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "stories 1 -> 6 -> 7 -> 6, no wait" game_story_1676 env QUEN_INPUT=in.txt QUEN_MUSIC=none @BIN@/quen
row "QUEN_MUSIC_GAIN of 100 KB with escapes" none env QUEN_MUSIC_GAIN="$(printf '\033[2J'; head -c 100000 /dev/zero | tr '\0' 9)" @BIN@/quen
row "read-only game, FLAG.DAT a FIFO" readonly_fifo_flags bash -c 'cd "$0/elsewhere" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$0/home" QUEN_GAME="$0" QUEN_INPUT="$0/in.txt" QUEN_MUSIC=none "$1"' "$work/dir" @BIN@/quen
row "read-only game, FLAG.DAT of 8 GB" readonly_8g_flags bash -c 'cd "$0/elsewhere" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$0/home" QUEN_GAME="$0" QUEN_INPUT="$0/in.txt" QUEN_MUSIC=none "$1"' "$work/dir" @BIN@/quen
row "read-only game without FLAG.DAT, in it" readonly_game bash -c 'cd "$0" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$0/home" QUEN_INPUT="$0/in.txt" QUEN_MUSIC=none "$1" 2>&1 | tail -1' "$work/dir" @BIN@/quen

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
