#!/usr/bin/env bash
# Installs the Debian 12 packages quen needs, and only those that are missing.
set -euo pipefail
need=(g++ cmake make pkg-config libsdl2-dev libpng-dev zlib1g-dev libfluidsynth-dev
      timgm6mb-soundfont libfreetype-dev xfonts-shinonome libimagequant-dev
      libjpeg62-turbo-dev libstb-dev)
if [ "${1:-}" = "test" ]; then
  need+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-apps imagemagick libx11-dev
         clang-14 libclang-rt-14-dev locales graphviz chromium)
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
