#!/usr/bin/env bash
# Runs every test: the suite of the normal build, then the whole suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer. QUEN_SANITIZE=0 skips the second run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
jobs="$(nproc)"

echo "== tests (${BUILD_DIR})"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$jobs")

[ "${QUEN_SANITIZE:-1}" = "0" ] && exit 0

SAN_DIR="${BUILD_DIR}-sanitize"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (${SAN_DIR})"
cmake -S . -B "$SAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_SANITIZE=ON \
      -DQUEN_WERROR=$werror >/dev/null
cmake --build "$SAN_DIR" -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
(cd "$SAN_DIR" && ctest --output-on-failure -j"$jobs")
