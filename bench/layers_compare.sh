#!/usr/bin/env bash
# A character over a landscape, composed by quen-pic's layers and by ImageMagick (then converted
# by quen-pic and by pngquant), on real material: character portraits with transparency from
# Debian's flare-game and landscapes from its background packages, fetched with apt-get download
# into a cache folder (never into the source tree).
#
# usage: bench/layers_compare.sh [BUILD_DIR] [SHEETS_DIR]
# QUEN_LAYERS_CACHE overrides the cache folder (default: ~/.cache/quen-bench-layers).
set -euo pipefail
build=${1:-build}
sheets=${2:-$build/layer-sheets}
cache=${QUEN_LAYERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quen-bench-layers}
mkdir -p "$cache/debs" "$cache/root" "$sheets"
for p in flare-game mate-backgrounds; do
  ls "$cache/debs/${p}_"*.deb >/dev/null 2>&1 || (cd "$cache/debs" && apt-get download "$p" >/dev/null)
done
for deb in "$cache"/debs/*.deb; do
  stamp="$cache/root/.$(basename "$deb").done"
  [ -e "$stamp" ] || { dpkg -x "$deb" "$cache/root" && touch "$stamp"; }
done
command -v pngquant >/dev/null || echo "(pngquant is not installed: apt-get install pngquant for its rows)" >&2
faces="$cache/root/usr/share/games/flare/mods/fantasycore/images/portraits"
land="$cache/root/usr/share/backgrounds/mate/nature"
# landscape, portrait, where it stands, its scale in percent
scenes=(
  "GreenMeadow.jpg female02.png 380,80 100"
  "Garden.jpg male07.png 20,100 93.75"
  "Dune.jpg female11.png 300,60 105"
  "Storm.jpg male13.png 160,90 96.5"
)
for s in "${scenes[@]}"; do
  read -r bg face at scale <<<"$s"
  echo "== $bg, $face at $at, $scale%"
  "$build/bench/quen_layers_compare" "$land/$bg" "$faces/$face" "$at" "$scale" "$sheets/${bg%.*}-${face%.*}.png"
done
