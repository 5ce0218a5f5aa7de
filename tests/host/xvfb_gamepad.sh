#!/usr/bin/env bash
# The probe program on the SDL host in an X server of its own, in a mode that checks itself and
# says so by its exit status: by default "gamepad" (it plugs in a virtual game controller through
# SDL, presses its buttons and checks what reached the keyboard interrupt).
# Usage: xvfb_gamepad.sh SDL_PROBE [MODE]
set -euo pipefail
. "$(dirname "$0")/../support/xvfb.sh"
probe=$1
start_test_work
start_xvfb "$work" 1400x900x24 || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
unset QUEN_VIDEO QUEN_INPUT QUEN_MOUSE WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi
timeout 30 "$probe" "${2:-gamepad}"
