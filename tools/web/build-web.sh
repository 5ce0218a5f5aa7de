#!/usr/bin/env bash
# Builds the web player into BUILD_DIR/web: the libraries from Debian's sources (once), the npm
# packages of the lock file (once), the player with emcc (reusing the font ROM source of the
# native build in BUILD_DIR), and the demo game as a site in BUILD_DIR/web/demo.
#   tools/web/build-web.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)"
web="$build/web"
jobs="${QUEN_JOBS:-$(nproc)}"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
mkdir -p "$web"

fontrom="$build/generated/font_rom_data.cpp"
[ -f "$fontrom" ] || { echo "build-web: build the native player first (no $fontrom)" >&2; exit 1; }

QUEN_JOBS=$jobs bash "$root/tools/web/build-sysroot.sh" "$web"

# npm packages exactly as the lock file names them.
if ! cmp -s "$root/tools/web/package-lock.json" "$web/npm/package-lock.json" || [ ! -d "$web/npm/node_modules" ]; then
  mkdir -p "$web/npm"
  cp "$root/tools/web/package.json" "$root/tools/web/package-lock.json" "$web/npm/"
  (cd "$web/npm" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

if [ ! -f "$web/player/CMakeCache.txt" ]; then
  werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  emcmake cmake -S "$root" -B "$web/player" -DCMAKE_BUILD_TYPE=Release -DQUEN_WERROR=$werror \
    -DQUEN_WEB_SYSROOT="$web/sysroot" -DQUEN_FONTROM_SOURCE="$fontrom" \
    -DQUEN_DEFAULT_SOUNDFONT=/sf/TimGM6mb.sf2 -DCMAKE_CXX_FLAGS=-fexceptions >/dev/null
fi
cmake --build "$web/player" -j"$jobs" >"$web/player-build.log" 2>&1 ||
  { grep -v '^\[' "$web/player-build.log" | cut -c1-400 | tail -40 >&2; echo "build-web: the web player did not build" >&2; exit 1; }

# The demo game as a site.
if [ -d "$build/game" ]; then
  bash "$root/tools/web/pack-game.sh" --web "$web" --name quen-demo "$build/game" "$web/demo"
fi
