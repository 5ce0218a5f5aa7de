#!/usr/bin/env bash
# Compares quen-pic's default conversion with libimagequant's and ImageMagick's 16-colour
# reductions on real photographs and illustrations from Debian's background packages, fetched
# with apt-get download into a cache folder (never into the source tree).
#
# usage: bench/pictures_compare.sh [BUILD_DIR] [SHEETS_DIR]
#   BUILD_DIR   the build folder (default: build)
#   SHEETS_DIR  where contact sheets go (default: BUILD_DIR/picture-sheets)
# QUEN_PICTURE_CACHE overrides the cache folder (default: ~/.cache/quen-bench-pictures).
set -euo pipefail
build=${1:-build}
sheets=${2:-$build/picture-sheets}
cache=${QUEN_PICTURE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quen-bench-pictures}
packages=(mate-backgrounds gnome-backgrounds ukui-wallpapers desktop-base)
mkdir -p "$cache/debs" "$cache/root"
for p in "${packages[@]}"; do
  if ! ls "$cache/debs/${p}_"*.deb >/dev/null 2>&1; then
    (cd "$cache/debs" && apt-get download "$p" >/dev/null)
  fi
done
for deb in "$cache"/debs/*.deb; do
  stamp="$cache/root/.$(basename "$deb").done"
  [ -e "$stamp" ] || { dpkg -x "$deb" "$cache/root" && touch "$stamp"; }
done
# Photographs (nature, close-ups, sky and sea) and illustrations (gradients, paintings, patterns).
b="$cache/root/usr/share/backgrounds"
pictures=(
  "$b/mate/nature/Garden.jpg" "$b/mate/nature/Dune.jpg" "$b/mate/nature/Aqua.jpg"
  "$b/mate/nature/Storm.jpg" "$b/mate/nature/GreenMeadow.jpg" "$b/mate/nature/LadyBird.jpg"
  "$b/mate/nature/YellowFlower.jpg" "$b/mate/nature/RainDrops.jpg" "$b/mate/abstract/Elephants.jpg"
  "$b/mate/abstract/Silk.png" "$b/gnome/adwaita-l.webp" "$b/gnome/licorice-d.webp"
  "$b/calla.png" "$b/goldfish.png" "$b/city.png" "$b/the-mouse.jpg"
  "$cache/root/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png"
)
exec "$build/bench/quen_pictures_compare" --sheets "$sheets" "${pictures[@]}"
