#!/usr/bin/env bash
# On an X screen of a depth no renderer draws on (8 bits), the player stops with status 2 and a
# message that names the depth. Usage: xvfb_depth.sh QUEN
set -euo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
quen=$1
start_test_work
fail() { echo "FAIL: $*" >&2; exit 1; }

start_xvfb "$work" 800x600x8 || fail "Xvfb did not start"
unset QUEN_VIDEO QUEN_INPUT WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none LC_ALL=C
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi
mkdir "$work/game"
cd "$work/game"
set +e
out=$(timeout 30 "$quen" 2>&1 </dev/null)
rc=$?
set -e
echo "$out"
[ "$rc" -eq 2 ] || fail "status $rc, not 2"
[[ $out == *"(the screen is 8-bit; 16, 24 or 32 bits are needed)"* ]] || fail "the depth is not named"
[[ $out == *"set QUEN_VIDEO=headless"* ]] || fail "no word of the headless host"
echo "PASS"
