#!/usr/bin/env bash
# quen's two commands:
#   ./build.sh play   install what is missing, build, build the demo game and play it
#   ./build.sh test   install what is missing, build and run every test
set -euo pipefail
cd "$(dirname "$0")"
cmd="${1:-}"
case "$cmd" in
  play|test|build) ;;
  *) echo "usage: ./build.sh play|test|build" >&2; exit 2 ;;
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

case "$cmd" in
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
