#!/usr/bin/env bash
# Tries the Debian package as a newcomer would, in a fresh Debian 12 root made with debootstrap:
# apt installs the package and what it needs; then, as a user without root, the installed player
# plays the installed demo headless from / (its flags under XDG_DATA_HOME), and quen-game makes,
# builds and plays a new game. Run by hand, as root (not by CI: it downloads a Debian system).
# Prints a transcript of every step.
# Usage: tools/debootstrap-test.sh [BUILD_DIR] [ROOT_DIR]
#   QUEN_MIRROR=URL  the Debian archive to bootstrap from (default: the one apt uses here)
set -euo pipefail
build=$(realpath "${1:-build}")
root=${2:-/var/tmp/quen-bookworm}
[ "$(id -u)" = 0 ] || { echo "debootstrap-test: run it as root" >&2; exit 1; }
step() { echo; echo "### $*"; }

mirror=${QUEN_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
    [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
        /etc/apt/sources.list 2>/dev/null)
fi
[ -n "$mirror" ] || { echo "debootstrap-test: set QUEN_MIRROR to a Debian archive" >&2; exit 1; }

step "the Debian package"
(cd "$build" && cpack -G DEB | tail -n1)
deb=$(ls -t "$build"/quen_*_*.deb | head -n1)
dpkg-deb -f "$deb" Package Version Depends

if [ ! -x "$root/usr/bin/apt-get" ]; then
    step "a fresh Debian 12 root in $root"
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
        { tail "$root.debootstrap.log"; exit 1; }
    echo "made"
fi
mounted=()
cleanup() { for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done; }
trap cleanup EXIT
for m in proc dev; do
    if ! mountpoint -q "$root/$m"; then
        # Where mounting is not allowed (a container), apt does without.
        if [ $m = proc ]; then mount -t proc proc "$root/proc" 2>/dev/null || continue
        else mount --bind /dev "$root/dev" 2>/dev/null || continue; fi
        mounted=("$root/$m" "${mounted[@]}")
    fi
done

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "/tmp/$(basename "$deb")" >/dev/null
chroot "$root" dpkg -s quen | grep -E '^(Status|Version)'
chroot "$root" sh -c 'ls /usr/bin/quen* /usr/share/games/quen-demo | head -n 8'
chroot "$root" sh -c 'id player >/dev/null 2>&1 || useradd -m player'

as_player() {
    chroot --userspec=player:player "$root" env -i HOME=/home/player PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
        QUEN_VIDEO=headless QUEN_MUSIC=none sh -c "$1"
}

step "the installed demo, headless from /, as a user"
as_player 'cd / && printf "frames 30\nshot title.png\nkey DOWN\nkey DOWN\nkey DOWN\nkey RETURN\nframes 200\nshot notices.png\n" >/home/player/demo.txt &&
    QUEN_GAME=/usr/share/games/quen-demo QUEN_INPUT=/home/player/demo.txt QUEN_SHOTS=/home/player quen; echo "status $?";
    ls -l /home/player/.local/share/quen/quen-demo/ /home/player/*.png'

step "quen-game new, build and play, as a user"
as_player 'cd && quen-game new mygame && quen-game build mygame && quen-game build mygame &&
    printf "key RETURN\nframes 200\nkey RETURN\nframes 100\nkey RETURN\nframes 100\nkey RETURN\nframes 100\n" >play.txt &&
    QUEN_INPUT=$HOME/play.txt quen-game play mygame; echo "status $?";
    od -An -tx1 -N4 mygame/game/FLAG.DAT'
step "done"
