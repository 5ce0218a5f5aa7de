#!/usr/bin/env bash
# Host CPU per second of a program waiting in the SDL host, in an X server of its own (Xvfb):
# once in a poll loop (waiting for the player) and once in a retrace loop (wait_frames).
# Usage: bench/sdl_idle_cpu.sh [BUILD_DIR] [SECONDS]   (run by hand, not by ctest)
set -euo pipefail
. "$(dirname "$0")/../tests/support/xvfb.sh"
build=${1:-build}
secs=${2:-10}
probe="$build/tests/sdl_probe"
[ -x "$probe" ] || { echo "no $probe: build first" >&2; exit 2; }
work=$(mktemp -d)
xvfb_pid=
probe_pid=
cleanup() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work" 1400x900x24 || { echo "Xvfb did not start" >&2; exit 2; }
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUEN_MUSIC=none
unset QUEN_VIDEO QUEN_INPUT

tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
for mode in poll retrace; do
    "$probe" $([ $mode = retrace ] && echo retrace) >/dev/null 2>&1 &
    probe_pid=$!
    sleep 2  # let it open the window and settle
    t0=$(cpu_ticks "$probe_pid"); s0=$(date +%s.%N)
    sleep "$secs"
    t1=$(cpu_ticks "$probe_pid"); s1=$(date +%s.%N)
    kill "$probe_pid"; wait "$probe_pid" 2>/dev/null || true
    probe_pid=
    awk -v t=$((t1 - t0)) -v hz="$tck" -v a="$s0" -v b="$s1" -v m="$mode" \
        'BEGIN { printf "waiting in a %s loop: %.3f %% of a core (%d ticks of 1/%d s in %.1f s)\n", m, 100 * t / hz / (b - a), t, hz, b - a }'
done
