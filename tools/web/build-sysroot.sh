#!/usr/bin/env bash
# Builds the libraries the web player links (zlib, libpng, SDL2) with emcc from Debian's source
# packages, into DIR/sysroot. Each library is built once: a finished one leaves a stamp file.
#   tools/web/build-sysroot.sh DIR
set -euo pipefail
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
src="$dir/src"
root="$dir/sysroot"
jobs="${QUEN_JOBS:-$(nproc)}"
mkdir -p "$src" "$root/include" "$root/lib"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
cflags=(-O2 -fno-exceptions)
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"

# The source package's tree, unpacked by apt-get source (the archive's suite first: the security
# suite's sources may lag behind its binaries).
fetch() {
  local pkg="$1" pattern="$2" tree
  tree="$(find "$src" -maxdepth 1 -type d -name "$pattern" | head -1)"
  if [ -z "$tree" ]; then
    (cd "$src" && { apt-get source -qq "$pkg/$suite" >/dev/null 2>&1 || apt-get source -qq "$pkg" >/dev/null; })
    tree="$(find "$src" -maxdepth 1 -type d -name "$pattern" | head -1)"
  fi
  [ -n "$tree" ] || { echo "build-sysroot: no source tree for $pkg" >&2; exit 1; }
  echo "$tree"
}

# Compiles the C files given on standard input (one a line) into objects under $2 and archives
# them as $1. Each file reaches emcc as an argument of its own, never pasted into the command.
compile_archive() {
  local lib="$1" obj="$2"; shift 2
  mkdir -p "$obj"
  tr '\n' '\0' | xargs -0 -n1 -P"$jobs" bash -c 'f="${!#}"; emcc "${@:1:$#-1}" -c "$f" -o "$0/${f//\//_}.o"' "$obj" "$@"
  rm -f "$lib"
  emar rcs "$lib" "$obj"/*.o
}

if [ ! -f "$root/.zlib" ]; then
  z="$(fetch zlib 'zlib-*')"
  (cd "$z" && ls adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c \
      infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c | sed "s|^|$z/|") |
    compile_archive "$root/lib/libz.a" "$dir/obj/zlib" "${cflags[@]}" -DHAVE_UNISTD_H -DHAVE_STDARG_H
  cp "$z/zlib.h" "$z/zconf.h" "$root/include/"
  touch "$root/.zlib"
fi

if [ ! -f "$root/.png" ]; then
  p="$(fetch libpng1.6 'libpng1.6-*')"
  cp "$p/scripts/pnglibconf.h.prebuilt" "$p/pnglibconf.h"
  (cd "$p" && ls png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c \
      pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c | sed "s|^|$p/|") |
    compile_archive "$root/lib/libpng.a" "$dir/obj/png" "${cflags[@]}" -I"$root/include" -DPNG_ARM_NEON_OPT=0
  cp "$p/png.h" "$p/pngconf.h" "$p/pnglibconf.h" "$root/include/"
  touch "$root/.png"
fi

if [ ! -f "$root/.sdl2" ]; then
  s="$(fetch libsdl2 'libsdl2-*')"
  # The page draws with the software renderer: no OpenGL ES drivers.
  sed -i "/SDL_VIDEO_RENDER_OGL_ES2\|SDL_VIDEO_OPENGL_ES2\|SDL_VIDEO_OPENGL_EGL/d" "$s/include/SDL_config_emscripten.h"
  # Only what a page needs: its video, audio and events drivers and the software renderer. SDL's
  # own configure under emcc takes minutes; its emscripten configuration header is complete.
  (cd "$s/src" && ls *.c atomic/*.c audio/*.c audio/emscripten/*.c audio/dummy/*.c audio/disk/*.c cpuinfo/*.c \
      events/*.c file/*.c filesystem/emscripten/*.c haptic/*.c haptic/dummy/*.c \
      joystick/*.c joystick/emscripten/*.c loadso/dlopen/*.c locale/*.c locale/emscripten/*.c \
      misc/*.c misc/emscripten/*.c power/*.c power/emscripten/*.c render/*.c render/software/*.c \
      sensor/*.c sensor/dummy/*.c stdlib/*.c libm/*.c thread/*.c thread/generic/*.c \
      timer/*.c timer/unix/*.c video/*.c video/emscripten/*.c video/yuv2rgb/*.c | sed "s|^|$s/src/|") |
    compile_archive "$root/lib/libSDL2.a" "$dir/obj/sdl2" "${cflags[@]}" -I"$s/include" \
 -Wno-everything
  mkdir -p "$root/include/SDL2"
  cp "$s"/include/*.h "$root/include/SDL2/"
  touch "$root/.sdl2"
fi
