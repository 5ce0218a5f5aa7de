#!/usr/bin/env bash
# Runs every test: the suite of the normal build, the tests of the audio thread built with
# ThreadSanitizer, then the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. QUEN_TSAN=0 skips the second run, QUEN_SANITIZE=0 the third.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
jobs="$(nproc)"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

echo "== tests (${BUILD_DIR})"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$jobs")

if [ "${QUEN_TSAN:-1}" != "0" ]; then
  # Only the tests where the music driver's renderer runs on a thread of its own (a test's audio
  # thread or SDL's), or its loader brings the synthesizer up behind the program (a state loaded
  # meanwhile among them): the rest of the program has one thread.
  TSAN_DIR="${BUILD_DIR}-tsan"
  echo "== audio thread tests under ThreadSanitizer (${TSAN_DIR})"
  cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_TSAN=ON \
        -DQUEN_WERROR=$werror >/dev/null
  cmake --build "$TSAN_DIR" -j"$jobs" --target quen_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "$TSAN_DIR/tests/quen_tests" --gtest_filter='MusicDriverThreads*.*:MusicDriverBackground*.*:SdlHostTest.TheAudioDevice*'
fi

[ "${QUEN_SANITIZE:-1}" = "0" ] && exit 0

SAN_DIR="${BUILD_DIR}-sanitize"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (${SAN_DIR})"
cmake -S . -B "$SAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_SANITIZE=ON \
      -DQUEN_WERROR=$werror >/dev/null
cmake --build "$SAN_DIR" -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
# The web player's tests ran in the first pass: the web build has no sanitizers.
(cd "$SAN_DIR" && ctest --output-on-failure -j"$jobs" -E '^web_')
