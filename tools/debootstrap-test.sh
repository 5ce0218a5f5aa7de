#!/usr/bin/env bash
# Tries quen as a newcomer would, in fresh Debian 12 roots made with debootstrap, and prints a
# transcript of every step:
#   1. a builder root whose sources list is the one line debootstrap writes (no deb-src): root runs
#      ./build.sh test on a copy of this folder, then ./build.sh package;
#   2. there, a user without sudo builds a fresh copy (./build.sh build: nothing to install, so
#      nothing said), then runs the tests of the normal build (QUEN_TSAN=0 QUEN_SANITIZE=0
#      ./build.sh test) after root's run;
#   3. a player root where only the package is installed (apt-get install ./quen_*.deb): a user
#      plays the installed demo with its music written to a file (checked not silent), starts quen
#      in a folder without a game, and makes, builds and plays a new game with quen-game.
# Run by hand, as root (not by CI: it fetches a Debian system and some 2 GB of packages). A fresh
# copy of the base root is taken for each run; the base is kept for the next.
# Usage: tools/debootstrap-test.sh [ROOTS_DIR]     (default /var/tmp/quen-roots)
#   QUEN_MIRROR=URL  the Debian archive to bootstrap from (default: the one apt uses here)
#   QUEN_STEPS=LIST  which of the steps above to run (default "1 2 3"; 3 needs 1's package)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
roots=$(mkdir -p "${1:-/var/tmp/quen-roots}" && cd "${1:-/var/tmp/quen-roots}" && pwd)
steps=" ${QUEN_STEPS:-1 2 3} "
[ "$(id -u)" = 0 ] || { echo "debootstrap-test: run it as root" >&2; exit 1; }
step() { echo; echo "### $*"; }
shown() { echo "\$ $*"; }

mirror=${QUEN_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
    [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
        /etc/apt/sources.list 2>/dev/null)
fi
[ -n "$mirror" ] || { echo "debootstrap-test: set QUEN_MIRROR to a Debian archive" >&2; exit 1; }

# Everything mounted under the roots is unmounted again, also what a run that was stopped left.
unmount_under() {  # DIR
    awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r | while read -r m; do umount -l "$m"; done
}
trap 'unmount_under "$roots"' EXIT
# /proc, /sys, /dev with its pseudo-terminals and shared memory (Chromium needs it), and the
# host's name service, so that apt, npm, Xvfb and Chromium work inside. A network that inspects
# TLS (a proxy with a certificate authority of its own) is trusted inside as it is here: the
# host's local certificate authorities go in before ca-certificates is installed.
enter() {
    local root=$1 m
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
        mkdir -p "$root/usr/local/share/ca-certificates"
        cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
        if [ -x "$root/usr/sbin/update-ca-certificates" ]; then chroot "$root" update-ca-certificates >/dev/null 2>&1 || true; fi
    fi
    for m in proc sys dev dev/pts dev/shm; do
        mountpoint -q "$root/$m" && continue
        case $m in
            proc) mount -t proc proc "$root/proc" ;;
            sys) mount -t sysfs sysfs "$root/sys" ;;
            dev) mount --bind /dev "$root/dev" ;;
            dev/pts) mount -t devpts devpts "$root/dev/pts" ;;
            dev/shm) mount -t tmpfs -o mode=1777 shm "$root/dev/shm" ;;
        esac
    done
}
fresh_root() {  # NAME: a fresh copy of the base root, in $root
    root=$roots/$1
    unmount_under "$roots"
    rm -rf --one-file-system "$root"
    cp -a "$roots/base" "$root"
    enter "$root"
}
# Runs a command in a root, as root or as a user, with the environment of a fresh login.
in_root() {  # ROOT USER COMMAND
    local root=$1 user=$2 home=/root spec=()
    if [ "$user" != root ]; then
        home=/home/$user
        spec=(--userspec="$(chroot "$root" id -u "$user"):$(chroot "$root" id -g "$user")")
    fi
    chroot "${spec[@]}" "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
        /bin/bash -c "cd && $3"
}
# A long command's transcript: its last lines, the whole in a log file beside the roots.
logged() {  # NAME ROOT USER COMMAND
    local log=$roots/$1.log rc=0 start=$SECONDS
    shown "$4"
    in_root "$2" "$3" "$4" >"$log" 2>&1 || rc=$?
    tail -n "${QUEN_TAIL:-25}" "$log"
    echo "(status $rc after $((SECONDS - start)) s; the whole output: $log)"
    return $rc
}
# The source tree as git knows it (committed or not, but never a build folder), copied in.
copy_tree() {  # ROOT DEST OWNER
    mkdir -p "$1$2"
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$1$2"
    chroot "$1" chown -R "$3:$3" "$2"
}

step "the base root: debootstrap --variant=minbase bookworm ($mirror)"
if [ ! -x "$roots/base/usr/bin/apt-get" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    rm -rf "$roots/base"
    debootstrap --variant=minbase bookworm "$roots/base" "$mirror" >"$roots/base.log" 2>&1 ||
        { tail "$roots/base.log"; exit 1; }
    echo "made"
else
    echo "kept from an earlier run"
fi
shown "cat /etc/apt/sources.list; ls /etc/apt/sources.list.d"
cat "$roots/base/etc/apt/sources.list"; ls "$roots/base/etc/apt/sources.list.d"

if [[ $steps == *" 1 "* ]]; then
    step "1. a fresh root, as root: ./build.sh test on a copy of the source tree"
    fresh_root builder
    builder=$root
    copy_tree "$builder" /root/quen root
    logged builder-test "$builder" root "cd quen && ./build.sh test" || true
    shown "cat /etc/apt/sources.list.d/quen-deb-src.*"
    cat "$builder"/etc/apt/sources.list.d/quen-deb-src.* 2>/dev/null || echo "(none)"
    step "1. ./build.sh package"
    QUEN_TAIL=3 logged builder-package "$builder" root "cd quen && ./build.sh package"
    deb=$(ls -t "$builder"/root/quen/build/quen_*_*.deb | head -n1)
    cp "$deb" "$roots/"
    shown "dpkg-deb -f $(basename "$deb") Package Version Depends Recommends Suggests"
    dpkg-deb -f "$deb" Package Version Depends Recommends Suggests
fi

if [[ $steps == *" 2 "* ]]; then
    builder=$roots/builder
    enter "$builder"
    step "2. the same root, a user without sudo: ./build.sh build on a fresh copy"
    chroot "$builder" sh -c 'id dev >/dev/null 2>&1 || useradd -m -s /bin/bash dev'
    rm -rf "$builder/home/dev/quen"
    copy_tree "$builder" /home/dev/quen dev
    shown "command -v sudo; id; bash quen/tools/setup-deps.sh build; echo \"status \$?\""
    in_root "$builder" dev "command -v sudo || echo 'no sudo'; id; bash quen/tools/setup-deps.sh build; echo \"status \$?\""
    shown "cd quen && ./build.sh build 2>&1 | grep -v '^\\[' (what is said, less the build's progress)"
    in_root "$builder" dev "cd quen && ./build.sh build" >"$roots/user-build.log" 2>&1 &&
        echo "(status 0)" || echo "(status $?)"
    grep -v '^\[ *[0-9]*%\]' "$roots/user-build.log" | head -n 20 || true
    step "2. the user's tests of the normal build, after root's run"
    logged user-test "$builder" dev "cd quen && QUEN_TSAN=0 QUEN_SANITIZE=0 ./build.sh test" || true
    shown "ls /tmp"
    ls -A "$builder/tmp"
fi

if [[ $steps == *" 3 "* ]]; then
    deb=$(ls -t "$roots"/quen_*_*.deb | head -n1)
    step "3. a fresh root with only the package: apt-get install ./$(basename "$deb")"
    fresh_root player
    player=$root
    cp "$deb" "$player/tmp/"
    in_root "$player" root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$(basename "$deb") >/dev/null"
    in_root "$player" root "dpkg -s quen | grep -E '^(Status|Version)'; ls /usr/bin/quen* /usr/share/doc/quen; useradd -m player"
    step "3. as a user: the installed demo from /, its music written to a file"
    printf 'frames 30\nshot title.png\nkey DOWN\nkey DOWN\nkey DOWN\nkey RETURN\nframes 200\nshot notices.png\nframes 200\n' \
        >"$player/home/player/demo.txt"
    cmd='cd / && QUEN_VIDEO=headless QUEN_GAME=/usr/share/games/quen-demo QUEN_INPUT=~/demo.txt QUEN_SHOTS=~ QUEN_AUDIO_OUT=~/demo.wav quen; echo "status $?"'
    shown "$cmd"
    in_root "$player" player "$cmd"
    shown "ls -l ~/demo.wav ~/*.png ~/.local/share/quen/quen-demo"
    in_root "$player" player "ls -l ~/demo.wav ~/*.png ~/.local/share/quen/quen-demo"
    # The 16-bit samples after the WAV header: the loudest, and the RMS.
    cat >"$player/home/player/level.awk" <<'AWK'
{ for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v; s += v * v; n++ } }
END { printf "%d samples, peak %d of 32767, RMS %.0f: %s\n", n, m, (n ? sqrt(s / n) : 0), (m > 1000 ? "music" : "SILENT") }
AWK
    cmd="od -An -v -t d2 -j 44 ~/demo.wav | awk -f ~/level.awk"
    shown "$cmd"
    in_root "$player" player "$cmd"
    cp "$player"/home/player/*.png "$roots/" 2>/dev/null || true
    step "3. as a user: quen in a folder without a game"
    shown "QUEN_VIDEO=headless quen"
    in_root "$player" player "QUEN_VIDEO=headless quen; echo \"status \$?\"" 2>&1
    step "3. as a user: quen-game new, build and play"
    printf 'key RETURN\nframes 200\nkey RETURN\nframes 100\nkey RETURN\nframes 100\nkey RETURN\nframes 100\n' \
        >"$player/home/player/play.txt"
    cmd='quen-game new mygame && quen-game build mygame && QUEN_VIDEO=headless QUEN_MUSIC=none QUEN_INPUT=~/play.txt quen-game play mygame; echo "status $?"; od -An -tx1 -N4 mygame/game/FLAG.DAT'
    shown "$cmd"
    in_root "$player" player "$cmd"
fi
step "done"
