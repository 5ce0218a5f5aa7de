#!/usr/bin/env bash
# quen's two commands:
#   ./build.sh play   install what is missing, build, build the demo game and play it
#   ./build.sh test   install what is missing, build and run every test (the web player's too)
#   ./build.sh web    install what is missing, build the web player and the demo as a site
#   ./build.sh package   install what is missing, build, and make the Debian package
#   ./build.sh build  install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"
cmd="${1:-}"
case "$cmd" in
  play|test|build|web|package) ;;
  *) echo "usage: ./build.sh play|test|build|web|package" >&2; exit 2 ;;
esac

bash tools/setup-deps.sh "$cmd"

BUILD_DIR="${QUEN_BUILD_DIR:-build}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# Playing needs neither the tests nor their packages; the test command turns them on.
tests=OFF
[ "$cmd" = "test" ] && tests=ON
if [ "$cmd" != "test" ] && [ -f "$BUILD_DIR/CMakeCache.txt" ] && grep -q '^QUEN_TESTS:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
  tests=ON  # keep a tree that was configured for testing as it is
fi
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_WERROR=$werror -DQUEN_TESTS=$tests >/dev/null
else
  cmake -S . -B "$BUILD_DIR" -DQUEN_WERROR=$werror -DQUEN_TESTS=$tests >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"

# The web player: built for the test command as well (QUEN_WEB=0 leaves it out), so that the
# player sources keep building with the web toolchain.
if [ "$cmd" = web ] || { [ "$cmd" = test ] && [ "${QUEN_WEB:-1}" != 0 ]; }; then
  start=$(date +%s)
  bash tools/web/build-web.sh "$BUILD_DIR"
  echo "web player built in $(( $(date +%s) - start )) s: $BUILD_DIR/web/demo" >&2
  [ "$cmd" = test ] && export QUEN_WEB_REQUIRED=1
fi

case "$cmd" in
  package)
    (cd "$BUILD_DIR" && rm -f quen_*.deb && cpack -G DEB >/dev/null)
    deb=$(ls "$BUILD_DIR"/quen_*.deb)
    [[ $deb == /* ]] || deb=./$deb
    echo "the Debian package: $deb (install it with: sudo apt-get install $deb)" >&2
    ;;
  play)
    cd "$BUILD_DIR/game"
    [ -f FLAG.DAT ] || ../quen /i
    exec ../quen
    ;;
  test)
    if [ -x tools/test-all.sh ]; then exec bash tools/test-all.sh "$BUILD_DIR"; fi
    cd "$BUILD_DIR" && exec ctest --output-on-failure -j"$(nproc)"
    ;;
esac
