#!/usr/bin/env bash
# Turns a game folder into a folder of static files that any web server or file host can serve:
# the page, the web player, the synthesizer with its licence, and the game's files with the
# SoundFont packed into game.data. FLAG.DAT, the saved states and the preferences are kept in the
# visitor's browser, by game name.
#   tools/web/pack-game.sh [--web WEB_BUILD] [--name NAME] [--title TITLE] GAME_DIR OUT_DIR
# WEB_BUILD is the web build's folder (default build/web, made by ./build.sh web). NAME (default:
# the game folder's name) keeps the flags and saved states of different games apart on one site.
# TITLE (default: the title of the folder's GAME.INF, else the folder's name) is the page's.
#
# Only what the player loads is published: STORYnn.ADV and .IDX, PICnnn.MI3, BGMnn.PAI, GAME.INF
# and FLAG.DAT (the flags a first visit starts from), each a regular file no larger than the
# player reads, or a link to one inside the game folder. Anything else is left out, and said so.
# OUT_DIR may not lie inside GAME_DIR. Files in OUT_DIR are replaced, never written through.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
web="$here/../../build/web"
name="" title=""
while [ $# -gt 2 ]; do
  case "$1" in
    --web) web="$2"; shift 2 ;;
    --name) name="$2"; shift 2 ;;
    --title) title="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ -d "$1" ] || { printf 'pack-game: %q is not a folder\n' "$1" >&2; exit 1; }
game="$(cd -- "$1" && pwd -P)"
out="$2"
out_real="$(realpath -m -- "$out")"
case "$out_real/" in
  "$game/"*) printf 'pack-game: %q lies inside the game folder %q: the site would pack itself in; put it elsewhere\n' \
                    "$out" "$1" >&2; exit 1 ;;
esac
player="$web/player/quen.js"
synth="$web/npm/node_modules/js-synthesizer/externals"
[ -f "$player" ] || { printf 'pack-game: no web player in %q (./build.sh web builds it)\n' "$web" >&2; exit 1; }
[ -f "$synth/libfluidsynth-2.3.0.js" ] || { printf 'pack-game: no synthesizer in %q\n' "$web/npm" >&2; exit 1; }
soundfont="${QUEN_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}"
[ -f "$soundfont" ] || { printf 'pack-game: no SoundFont at %q\n' "$soundfont" >&2; exit 1; }
[ -n "$name" ] || name="$(basename "$game")"

stage="$(mktemp -d)" tmp=""
trap 'rm -rf "$stage"; [ -z "$tmp" ] || rm -f -- "$tmp"' EXIT
mkdir -p "$stage/game" "$stage/sf" "$stage/site" "$out"

# The game's files, chosen and copied without ever waiting on a FIFO or reading more than the
# player would.
python3 - "$game" "$stage/game" <<'PY'
import os, re, stat, sys

game, dest = sys.argv[1], sys.argv[2]
# name pattern, how a number is written (None: no number), the most bytes the player reads, and
# whether a longer file is cut to that (the player reads only so much of it) or left out (the
# player refuses it).
KINDS = [
    (r"STORY(\d+)\.ADV", "%02d", 64000, False),
    (r"STORY(\d+)\.IDX", "%02d", 2048, False),
    (r"PIC(\d+)\.MI3", "%03d", 64000, False),
    (r"BGM(\d+)\.PAI", "%02d", 16384, True),
    (r"FLAG\.DAT", None, 256, True),
    (r"GAME\.INF", None, 65536, False),
]

def shown(n):
    out = ""
    for ch in n.encode("utf-8", "surrogateescape").decode("utf-8", "replace"):
        out += ch if ch.isprintable() and ch != "\ufffd" else "\\x%02X" % (ord(ch) & 0xFF)
    return out if len(out) <= 80 else out[:80] + "..."

def kind_of(n):
    for pattern, number, limit, cut in KINDS:
        m = re.fullmatch(pattern, n, re.IGNORECASE)
        if m and (number is None or (int(m.group(1)) <= 255 and number % int(m.group(1)) == m.group(1))):
            return limit, cut
    return None

def say(n, why):
    print("pack-game: left out %s: %s" % (shown(n), why), file=sys.stderr)

others = []
for n in sorted(os.listdir(game)):
    p = os.path.join(game, n)
    kind = kind_of(n)
    if kind is None:
        others.append(shown(n) + ("/" if os.path.isdir(p) and not os.path.islink(p) else ""))
        continue
    limit, cut = kind
    if os.path.islink(p):
        real = os.path.realpath(p)
        if not real.startswith(game + os.sep):
            say(n, "a link out of the game folder")
            continue
    try:
        fd = os.open(p, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        say(n, e.strerror)
        continue
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            say(n, "not a regular file")
            continue
        data = f.read(limit + 1)
    if len(data) > limit:
        if not cut:
            say(n, "larger than the %s bytes the player loads" % format(limit, ","))
            continue
        data = data[:limit]
        print("pack-game: %s: only its first %s bytes, all the player reads" % (shown(n), format(limit, ",")),
              file=sys.stderr)
    with open(os.path.join(dest, n), "xb") as o:
        o.write(data)
if others:
    more = ", ..." if len(others) > 10 else ""
    print("pack-game: left out %d %s the player does not load: %s%s"
          % (len(others), "file" if len(others) == 1 else "files", ", ".join(others[:10]), more), file=sys.stderr)
PY
# The page's title: the game's own, from the GAME.INF just published, else the folder's name.
if [ -z "$title" ]; then
  inf=$(ls "$stage/game" | grep -i '^game\.inf$' | head -n1 || true)
  [ -z "$inf" ] || title=$(sed -n 's/^[[:space:]]*title[[:space:]]\{1,\}\(.*[^[:space:]]\)[[:space:]]*$/\1/p' "$stage/game/$inf" | head -n1)
  [ -n "$title" ] || title="$(basename "$game")"
fi
ls "$stage/game" | grep -qi '^story[0-9]*\.adv$' ||
  { printf 'pack-game: %q holds no story files (STORYnn.ADV)\n' "$1" >&2; exit 1; }
# Without a FLAG.DAT the first visit starts from the reset file (256 flags at 0), as "quen /i".
ls "$stage/game" | grep -qi '^flag\.dat$' || head -c 256 /dev/zero >"$stage/game/FLAG.DAT"
cp -- "$soundfont" "$stage/sf/TimGM6mb.sf2"

export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
(cd "$stage" && python3 /usr/share/emscripten/tools/file_packager.py game.data \
   --preload game@/game sf@/sf --js-output=game.js --export-name=QuenGame --no-node 2>&1 >/dev/null | grep -v 'FORCE_FILESYSTEM' >&2 || true)
# The loader in a scope of its own: its "var Module" would take the global name that the
# synthesizer's module lives under.
site="$stage/site"
{ echo "(function () {"; cat "$stage/game.js"; echo "})();"; } >"$site/game.js"
cp -- "$stage/game.data" "$player" "${player%.js}.wasm" "$here/page/index.html" "$here/page/quen-page.js" "$site/"
cp -- "$here/../../data/quen.svg" "$site/favicon.svg"
cp -- "$synth/libfluidsynth-2.3.0.js" "$site/libfluidsynth.js"
cp -- "$synth/LICENSE.fluidsynth.txt" "$site/LICENSE.fluidsynth.txt"
node -e 'const [n, t] = process.argv.slice(1);
  process.stdout.write("window.quenGame = " + JSON.stringify({ id: n, title: t }) + ";\n")' \
  "$name" "$title" >"$site/quen-game.js"
# Into OUT by a rename over whatever has each name: a link there is replaced, not written through.
for f in "$site"/*; do
  tmp="$(mktemp -- "$out/.pack-game.XXXXXX")"
  cp -- "$f" "$tmp"
  chmod 644 -- "$tmp"
  mv -f -T -- "$tmp" "$out/$(basename "$f")"
  tmp=""
done
printf 'pack-game: %s (%s): serve it with any web server, e.g. python3 -m http.server -b 127.0.0.1 -d %q 8000\n' \
  "$out" "$(du -sh -- "$out" | cut -f1)" "$out"
