#!/usr/bin/env bash
# Installs the Debian 12 packages that a command of build.sh needs, and only those that are
# missing: as root itself, otherwise through sudo; without either it prints the line to run as
# root and stops. The web player is built from Debian's source packages: where apt lists none, the
# deb-src entries of the archive the machine already uses are added, in the form its own list is
# written in. Says nothing when everything is there.
# Usage: tools/setup-deps.sh play|build|test|web|package
#   QUEN_WEB=0        the test command without the web player, its packages and sources
#   QUEN_APT_WAIT=S   how long to wait for another apt or dpkg to let go of its lock (default 600)
set -euo pipefail
cmd=${1:-build}
# The build makes the manual's web site too: cmark-gfm for its pages, Graphviz for the explorer's
# report of the demo that it shows.
need=(g++ cmake make pkg-config libsdl2-dev libpng-dev zlib1g-dev libfluidsynth-dev
      timgm6mb-soundfont libfreetype-dev xfonts-shinonome libimagequant-dev
      libjpeg62-turbo-dev libstb-dev libwebp-dev libx11-dev kanjidic-xml libxxhash-dev cmark-gfm graphviz)
bench_tools=()
web=no
case "$cmd" in
  test)
    need+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-apps imagemagick libxtst-dev
           clang-14 libclang-rt-14-dev locales libebur128-dev chromium man-db python3)
    # The music benchmark's comparison (its recommended GUI is not needed) and the picture
    # benchmarks' pngquant.
    bench_tools=(fluidsynth pngquant)
    [ "${QUEN_WEB:-1}" = 0 ] || web=yes
    ;;
  web) web=yes ;;
  package) need+=(dpkg-dev file) ;;  # cpack's Debian package: dpkg-shlibdeps, and file to find the programs
esac
if [ $web = yes ]; then
  # The web player: emcc, node and npm (npm's packages come from tools/web/package-lock.json),
  # dpkg-dev to unpack the library sources, and Chromium for the browser test.
  need+=(emscripten nodejs dpkg-dev chromium)
  command -v npm >/dev/null 2>&1 || need+=(npm)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=() missing_bench=()
for p in "${need[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue  # named twice (chromium: the tests' and the web's)
  installed "$p" || missing+=("$p")
done
for p in "${bench_tools[@]}"; do installed "$p" || missing_bench+=("$p"); done
all_missing=("${missing[@]}" "${missing_bench[@]}")

have_sources() { apt-get source --print-uris -qq libsdl2 >/dev/null 2>&1; }
sources_needed=no
if [ $web = yes ] && ! have_sources; then sources_needed=yes; fi
[ ${#all_missing[@]} -eq 0 ] && [ $sources_needed = no ] && exit 0

# ---- apt's source lists ------------------------------------------------------------------------
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
codename=${codename:-bookworm}
APT_LIST=/etc/apt/sources.list APT_PARTS=/etc/apt/sources.list.d
eval "$(apt-config shell APT_LIST Dir::Etc::sourcelist/f APT_PARTS Dir::Etc::sourceparts/d 2>/dev/null)" || true
APT_PARTS=${APT_PARTS%/}
lists=()
[ -f "$APT_LIST" ] && lists+=("$APT_LIST")
for f in "$APT_PARTS"/*.list "$APT_PARTS"/*.sources; do [ -f "$f" ] && lists+=("$f"); done
added=()  # the files of deb-src entries written here

# Reads every list, one-line (.list) and deb822 (.sources) alike, in two passes: the first notes
# which archive and suite have deb-src entries already; the second writes a deb-src entry for each
# deb entry of Debian's archive (the release's own suites, its updates and its security updates)
# that has none, in its own file's form: one-line entries to ONE, deb822 stanzas to STANZAS.
# Prints the first such deb entry as a one-line deb-src line (for a message).
write_src_entries() {
  awk -v code="$codename" -v one="$1" -v stanzas="$2" '
    function ours(s) { return s == code || s == code "-updates" || s == code "-security" || s == code "/updates" }
    function norm(u) { sub(/\/+$/, "", u); return u }
    function has(list, word,   i, n, w) { n = split(list, w, /[ \t]+/); for (i = 1; i <= n; i++) if (w[i] == word) return 1; return 0 }
    function note(uri, suite) { if (pass == 2 && !first && suite == code && uri !~ /^cdrom:/) first = "deb-src " uri " " suite " main" }
    FNR == 1 { deb822 = FILENAME ~ /\.sources$/ }
    !deb822 {
      for (l = 1; l <= NF; l++) {
        line = $l; sub(/#.*/, "", line)
        n = split(line, t, /[ \t]+/); i = 1; if (t[1] == "") i = 2
        if (t[i] != "deb" && t[i] != "deb-src") continue
        type = t[i]; i++; opts = ""
        if (t[i] ~ /^\[/) { opts = t[i]; while (t[i] !~ /\]$/ && i < n) { i++; opts = opts " " t[i] }; i++ }
        uri = norm(t[i]); suite = t[i + 1]; comps = ""
        for (j = i + 2; j <= n; j++) if (t[j] != "") comps = comps " " t[j]
        if (pass == 1) { if (type == "deb-src") covered[uri "|" suite] = 1; continue }
        if (type != "deb" || !ours(suite) || uri ~ /^cdrom:/) continue
        note(uri, suite)
        if ((uri "|" suite) in covered) continue
        covered[uri "|" suite] = 1
        print "deb-src " (opts == "" ? "" : opts " ") uri " " suite comps > one
      }
      next
    }
    {
      # A deb822 stanza: fields unfolded for reading, its lines kept for writing.
      split("", field); split("", key); nf = 0
      for (l = 1; l <= NF; l++) {
        if ($l ~ /^#/) { key[++nf] = "#"; field[nf] = $l; continue }
        if ($l ~ /^[ \t]/ && nf) { field[nf] = field[nf] "\n" $l; continue }
        c = index($l, ":"); key[++nf] = tolower(substr($l, 1, c - 1)); field[nf] = $l
      }
      types = uris = suites = enabled = ""
      for (f = 1; f <= nf; f++) {
        v = field[f]; sub(/^[^:]*:[ \t]*/, "", v); gsub(/\n/, " ", v)
        if (key[f] == "types") types = v; else if (key[f] == "uris") uris = v
        else if (key[f] == "suites") suites = v; else if (key[f] == "enabled") enabled = tolower(v)
      }
      if (enabled ~ /^[ \t]*no/) next
      nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
      if (pass == 1) {
        if (has(types, "deb-src")) for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) covered[norm(u[a]) "|" s[b]] = 1
        next
      }
      if (!has(types, "deb") || has(types, "deb-src")) next
      want = ""
      for (b = 1; b <= ns; b++) {
        if (s[b] == "" || !ours(s[b])) continue
        for (a = 1; a <= nu; a++) if (u[a] != "") note(norm(u[a]), s[b])
        for (a = 1; a <= nu; a++) if (u[a] != "" && u[a] !~ /^cdrom:/ && !((norm(u[a]) "|" s[b]) in covered)) { want = want " " s[b]; break }
      }
      if (want == "") next
      if (wrote++) print "" > stanzas
      for (f = 1; f <= nf; f++) {
        if (key[f] == "types") print "Types: deb-src" > stanzas
        else if (key[f] == "suites") print "Suites:" want > stanzas
        else print field[f] > stanzas
      }
      for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) if (has(want, s[b])) covered[norm(u[a]) "|" s[b]] = 1
    }
    END { print first }
  ' RS= FS='\n' pass=1 "${lists[@]}" pass=2 "${lists[@]}"
}

# The deb-src line to name when none could be added: the machine's own archive, else Debian's.
src_line=""
if [ $sources_needed = yes ] && [ ${#lists[@]} -gt 0 ]; then src_line=$(write_src_entries /dev/null /dev/null) || true; fi
src_line=${src_line:-"deb-src http://deb.debian.org/debian $codename main"}
add_sources() {
  [ ${#lists[@]} -gt 0 ] || return 0
  local one stanzas
  one=$(mktemp) stanzas=$(mktemp)
  write_src_entries "$one" "$stanzas" >/dev/null || true
  if [ -s "$one" ]; then
    $SUDO cp "$one" "$APT_PARTS/quen-deb-src.list" && $SUDO chmod 644 "$APT_PARTS/quen-deb-src.list" &&
      added+=("$APT_PARTS/quen-deb-src.list")
  fi
  if [ -s "$stanzas" ]; then
    $SUDO cp "$stanzas" "$APT_PARTS/quen-deb-src.sources" && $SUDO chmod 644 "$APT_PARTS/quen-deb-src.sources" &&
      added+=("$APT_PARTS/quen-deb-src.sources")
  fi
  rm -f "$one" "$stanzas"
  [ ${#added[@]} -eq 0 ] || echo "setup-deps: deb-src entries for the web player's library sources: ${added[*]}" >&2
}
drop_sources() {
  [ ${#added[@]} -gt 0 ] || return 0
  $SUDO rm -f "${added[@]}"
  added=()
}
sources_message() {
  echo "setup-deps: the web player is built from Debian's source packages (apt-get source), and apt lists none." >&2
  [ -n "${1:-}" ] && echo "$1" >&2
  echo "Add this line to $APT_LIST as root, then run \"apt-get update\" and this command again:" >&2
  echo "    $src_line" >&2
  [ "$cmd" = test ] && echo "or leave the web player out: QUEN_WEB=0 ./build.sh test" >&2
  return 0
}

# ---- apt-get -----------------------------------------------------------------------------------
apt_err=$(mktemp)
trap 'rm -f "$apt_err"' EXIT
lock_pattern='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock'
# $SUDO apt-get ARGS..., waiting while another apt or dpkg holds its lock (QUEN_APT_WAIT seconds
# at most); apt's own messages are kept in $apt_err.
run_apt() {
  local start=$SECONDS said=""
  while :; do
    if $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@" >/dev/null 2>"$apt_err"; then return 0; fi
    grep -qE "$lock_pattern" "$apt_err" || return 1
    [ $((SECONDS - start)) -lt "${QUEN_APT_WAIT:-600}" ] || return 1
    if [ -z "$said" ]; then
      echo "setup-deps: waiting for apt ($(grep -m1 -E "$lock_pattern" "$apt_err" | sed 's/^E: //'))" >&2
      said=yes
    fi
    sleep 1
  done
}
# apt's own error, as the cause of a failure.
apt_cause() {
  if grep -q '^E:' "$apt_err"; then grep '^E:' "$apt_err" | head -n 5; else tail -n 5 "$apt_err"; fi | sed 's/^/    /'
}
install_line() { echo "    apt-get update && apt-get install -y ${all_missing[*]}"; }
as_root() {
  if [ ${#all_missing[@]} -gt 0 ]; then
    echo "quen needs these Debian packages, which are not installed: ${all_missing[*]}" >&2
    echo "Install them as root (for example with su -), then run this again:" >&2
    install_line >&2
  fi
  [ $sources_needed = no ] || sources_message
  exit 1
}
apt_failed() {  # what failed, with apt's own words, and what to do
  echo "setup-deps: apt-get $1 failed:" >&2
  apt_cause >&2
  if [ -n "$SUDO" ]; then
    echo "Install the packages as root (for example with su -), then run this again:" >&2
  else
    echo "Once apt works again, run this again, or install the packages yourself:" >&2
  fi
  install_line >&2
  exit 1
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || as_root
  SUDO="sudo"
fi

[ ${#all_missing[@]} -eq 0 ] || echo "Installing: ${all_missing[*]}" >&2
[ $sources_needed = no ] || add_sources
src_trouble=""
if ! run_apt update -qq; then
  [ ${#added[@]} -gt 0 ] || apt_failed update
  # The archive may carry no sources: without the entries added here, apt works as before.
  src_trouble="With the deb-src entries added, apt-get update failed: $(grep -m1 '^E:' "$apt_err" || tail -n1 "$apt_err")"
  drop_sources
  run_apt update -qq || apt_failed update
fi
if [ ${#missing[@]} -gt 0 ]; then run_apt install -y -qq "${missing[@]}" || apt_failed install; fi
if [ ${#missing_bench[@]} -gt 0 ]; then
  run_apt install -y -qq --no-install-recommends "${missing_bench[@]}" || apt_failed install
fi
if [ $sources_needed = yes ] && ! have_sources; then
  drop_sources
  sources_message "$src_trouble"
  exit 1
fi
exit 0
