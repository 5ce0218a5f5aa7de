#!/usr/bin/env bash
# Installs the Debian 12 packages quen needs, and only those that are missing. As root it installs
# them; otherwise through sudo; without sudo it prints the line to run as root and stops.
set -euo pipefail
need=(g++ cmake make pkg-config libsdl2-dev libpng-dev zlib1g-dev libfluidsynth-dev
      timgm6mb-soundfont libfreetype-dev xfonts-shinonome libimagequant-dev
      libjpeg62-turbo-dev libstb-dev libwebp-dev libx11-dev libxxhash-dev)
if [ "${1:-}" = "test" ]; then
  need+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-apps imagemagick libxtst-dev
         clang-14 libclang-rt-14-dev locales libebur128-dev graphviz chromium)
  bench_tools=(fluidsynth)  # the music benchmark's comparison; its recommended GUI is not needed
fi
if [ "${1:-}" = "test" ] || [ "${1:-}" = "web" ]; then
  # The web player: emcc, node and npm (npm's packages come from tools/web/package-lock.json),
  # dpkg-dev for the library sources, and Chromium for the browser test.
  need+=(emscripten nodejs dpkg-dev chromium)
  command -v npm >/dev/null 2>&1 || need+=(npm)
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
missing_bench=()
for p in "${bench_tools[@]:-}"; do
  [ -n "$p" ] || continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_bench+=("$p")
done
# The web build takes zlib, libpng and SDL2 from Debian's source packages (apt-get source): the
# archive's sources are listed beside its packages.
add_sources() {
  [ "${1:-}" = "test" ] || [ "${1:-}" = "web" ] || return 0
  apt-get source --print-uris -qq libsdl2 >/dev/null 2>&1 && return 0
  local list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "setup-deps: add deb-src lines for Debian's archive (apt-get source)" >&2; return 0; }
  sed 's/^Types: deb$/Types: deb-src/' "$list" | $SUDO tee /etc/apt/sources.list.d/quen-deb-src.sources >/dev/null
  $SUDO apt-get update -qq
}
all_missing=("${missing[@]}" "${missing_bench[@]}")
as_root() {
  echo "quen needs these Debian packages, which are not installed: ${all_missing[*]}" >&2
  echo "Install them as root (for example with su -), then run this again:" >&2
  echo "    apt-get update && apt-get install -y ${all_missing[*]}" >&2
  exit 1
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || as_root
  SUDO="sudo"
fi
add_sources "${1:-}"
[ ${#missing[@]} -eq 0 ] && [ ${#missing_bench[@]} -eq 0 ] && exit 0
echo "Installing: ${all_missing[*]}" >&2
$SUDO apt-get update -qq || as_root
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null || as_root
fi
if [ ${#missing_bench[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing_bench[@]}" >/dev/null || as_root
fi
