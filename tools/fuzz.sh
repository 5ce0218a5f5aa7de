#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (build dir build-fuzz) and runs them in parallel for SECONDS each (default 600).
#   tools/fuzz.sh [SECONDS] [TARGET...]      targets: story mi3 music flags state compile decompile
#                                            import musicsrc picture
# Each target starts from its committed corpus (fuzz/corpus/TARGET) and from the demo game's files
# when build/game exists; what it finds goes to build-fuzz/corpus/TARGET, crashes to
# build-fuzz/artifacts/TARGET. Ends with a line per target for this run alone: runs, coverage, and
# the crashes it found ("did not run" for a target that never started, and status 1).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds=600
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi
targets=("$@")
for t in "${targets[@]}"; do
  [ -f "fuzz/${t}_fuzz.cpp" ] || { echo "fuzz: no target $t (fuzz/${t}_fuzz.cpp)" >&2; exit 2; }
done
FUZZ_DIR="${QUEN_FUZZ_BUILD_DIR:-build-fuzz}"
GAME_DIR="${QUEN_GAME_DIR:-build/game}"

bash tools/setup-deps.sh test
cmake -S . -B "$FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DQUEN_FUZZ=ON -DQUEN_SANITIZE=ON -DQUEN_TESTS=OFF >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  # Every target the build has (a target joins once the code it drives is in the tree).
  mapfile -t targets < <(cmake --build "$FUZZ_DIR" --target help | grep -o 'quen_fuzz_[a-z0-9]*' |
                         grep -v '^quen_fuzz_support$' | sed 's/^quen_fuzz_//' | sort -u)
fi
cmake --build "$FUZZ_DIR" -j"$(nproc)" --target "${targets[@]/#/quen_fuzz_}"

# A story pair in one input: the label table's length (two bytes, little-endian), the table, the
# script.
pair() {
  local adv="$1" idx="$2" out="$3" n
  n=$(stat -c %s "$idx")
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))" > "$out"
  cat "$idx" "$adv" >> "$out"
}

seed_from_game() {
  local t="$1" dir="$2"
  shopt -s nullglob
  [ -d "$GAME_DIR" ] || return 0
  case "$t" in
    story|decompile)
      for adv in "$GAME_DIR"/STORY*.ADV; do
        if [ -f "${adv%.ADV}.IDX" ]; then pair "$adv" "${adv%.ADV}.IDX" "$dir/game-$(basename "${adv%.ADV}")"; fi
      done ;;
    mi3) cp "$GAME_DIR"/PIC*.MI3 "$dir/" 2>/dev/null || true ;;
    music|import) cp "$GAME_DIR"/BGM*.PAI "$dir/" 2>/dev/null || true ;;
    flags) cp "$GAME_DIR"/FLAG.DAT "$dir/game-FLAG.DAT" 2>/dev/null || true ;;
    compile) cp game/stories/*.story "$dir/" 2>/dev/null || true ;;
    musicsrc) cp game/music/*.txt "$dir/" 2>/dev/null || true ;;
    picture) cp "$GAME_DIR"/PIC*.MI3 "$dir/" 2>/dev/null || true ;;
  esac
}

# The story target is the slowest (a whole machine for each input): it gets several workers.
declare -A workers=([story]=4)
# The longest input each is given (a target without an entry takes the engine's default).
declare -A max_len=([story]=66050 [decompile]=66050 [mi3]=65000 [music]=16500 [flags]=400 [state]=131072
                   [compile]=65536 [import]=40000 [musicsrc]=65536 [picture]=200000)
# The memory each may take: the author tools' limits make anything more a finding. A picture may
# hold 100 million pixels of 4 bytes while it is decoded.
declare -A rss_limit=([musicsrc]=512 [picture]=1536)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
tmp="$root/$FUZZ_DIR/tmp"
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp="/dev/shm/quen-fuzz-$$"
mkdir -p "$tmp"
export TMPDIR="$tmp"
[ -d "$GAME_DIR" ] && export QUEN_FUZZ_FILES="$root/$GAME_DIR"

# What this run finds is told apart from what earlier runs left by this stamp.
started="$root/$FUZZ_DIR/logs/.started"
mkdir -p "$(dirname "$started")"
touch "$started"
pids=()
for t in "${targets[@]}"; do
  corpus="$root/$FUZZ_DIR/corpus/$t"; seeds="$root/$FUZZ_DIR/seeds/$t"
  art="$root/$FUZZ_DIR/artifacts/$t"; log="$root/$FUZZ_DIR/logs/$t.log"
  mkdir -p "$corpus" "$seeds" "$art" "$(dirname "$log")"
  rm -f "$seeds"/* "$log"
  seed_from_game "$t" "$seeds"
  fork=() len=()
  [ "${workers[$t]:-1}" -gt 1 ] && fork=(-fork="${workers[$t]}")
  [ -n "${max_len[$t]:-}" ] && len=(-max_len="${max_len[$t]}")
  "$root/$FUZZ_DIR/quen_fuzz_$t" "$corpus" "$seeds" "$root/fuzz/corpus/$t" "${fork[@]}" "${len[@]}" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb="${rss_limit[$t]:-2560}" \
      -print_final_stats=1 -artifact_prefix="$art/" >"$log" 2>&1 &
  pids+=($!)
  echo "fuzzing $t for $seconds s (log $log)"
done
status=0
for i in "${!pids[@]}"; do wait "${pids[$i]}" || status=1; done
rm -rf "$tmp"

printf '\n%-10s %12s %8s %8s %8s  %s\n' target runs exec/s cov ft failures
for t in "${targets[@]}"; do
  log="$FUZZ_DIR/logs/$t.log"
  if [ ! -s "$log" ]; then
    printf '%-10s %12s %8s %8s %8s  %s\n' "$t" "-" "-" "-" "-" "did not run"
    status=1
    continue
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  eps=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  # With workers the engine prints no final statistics: the last status line tells.
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
  [ -n "$eps" ] || eps=$(sed -n 's/.*exec\/s:\? \([0-9]*\).*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last"); ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(find "$FUZZ_DIR/artifacts/$t" -type f -newer "$started" \
               \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-10s %12s %8s %8s %8s  %s\n' "$t" "${runs:-?}" "${eps:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
done
exit $status
