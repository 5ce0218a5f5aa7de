#!/usr/bin/env bash
# Runs every test: the suite of the normal build, the tests of the audio thread built with
# ThreadSanitizer, then the whole suite again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. QUEN_TSAN=0 skips the second run, QUEN_SANITIZE=0 the third.
# Every pass runs even when one before it failed; the last line counts the tests of all of them,
# "total: N passed, N failed, N skipped", and the status is 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
jobs="$(nproc)"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

passed=0 failed=0 skipped=0
summary=()
# Adds up one pass from its report (ctest's JUnit file or Google Test's XML file): the counts of
# the report's first element, whose skipped tests ctest counts apart and Google Test among the run.
count_pass() {
  local name=$1 file=$2 head tests fails skips
  if [ ! -s "$file" ]; then
    summary+=("$name: no report (the pass did not run to its end)")
    failed=$((failed + 1))
    return
  fi
  head=$(tr '\n\t' '  ' <"$file" | grep -o '<testsuites\? [^>]*>' | head -n1)
  attr() { local v; v=$(sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$head"); echo "${v:-$2}"; }
  tests=$(attr tests 0) fails=$(( $(attr failures 0) + $(attr errors 0) ))
  skips=$(attr skipped "")
  [ -n "$skips" ] || skips=$(grep -c 'result="skipped"' "$file" || true)
  summary+=("$name: $((tests - fails - skips)) passed, $fails failed, $skips skipped")
  passed=$((passed + tests - fails - skips)) failed=$((failed + fails)) skipped=$((skipped + skips))
}

# Configures and builds a tree of its own with one sanitizer: build_tree DIR OPTION [TARGET].
build_tree() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$2"=ON -DQUEN_WERROR=$werror >/dev/null
  cmake --build "$1" -j"$jobs" ${3:+--target "$3"}
}

echo "== tests (${BUILD_DIR})"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$jobs" --output-junit "$reports/tests.xml") || true
count_pass "tests ($BUILD_DIR)" "$reports/tests.xml"

if [ "${QUEN_TSAN:-1}" != "0" ]; then
  # Only the tests where the music driver's renderer runs on a thread of its own (a test's audio
  # thread or SDL's), or its loader brings the synthesizer up behind the program (a state loaded
  # meanwhile among them): the rest of the program has one thread.
  TSAN_DIR="${BUILD_DIR}-tsan"
  echo "== audio thread tests under ThreadSanitizer (${TSAN_DIR})"
  build_tree "$TSAN_DIR" QUEN_TSAN quen_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "$TSAN_DIR/tests/quen_tests" --gtest_filter='MusicDriverThreads*.*:MusicDriverBackground*.*:SdlHostTest.TheAudioDevice*' \
    --gtest_output="xml:$reports/tsan.xml" || true
  count_pass "audio thread tests under ThreadSanitizer ($TSAN_DIR)" "$reports/tsan.xml"
fi

if [ "${QUEN_SANITIZE:-1}" != "0" ]; then
  SAN_DIR="${BUILD_DIR}-sanitize"
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (${SAN_DIR})"
  build_tree "$SAN_DIR" QUEN_SANITIZE
  # The web player's tests ran in the first pass: the web build has no sanitizers.
  (export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
          UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
          LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
   cd "$SAN_DIR" && ctest --output-on-failure -j"$jobs" -E '^web_' --output-junit "$reports/sanitize.xml") || true
  count_pass "tests under AddressSanitizer and UndefinedBehaviorSanitizer ($SAN_DIR)" "$reports/sanitize.xml"
fi

echo "== all passes"
printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
