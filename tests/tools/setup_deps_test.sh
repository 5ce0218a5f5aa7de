#!/usr/bin/env bash
# The setup's decisions, on machines made of stub commands (apt-get, apt-config, dpkg-query, id,
# sudo) and a source list of each form: what it installs, which deb-src entries it adds, how it
# waits for apt's lock, and what it says to a user without root or sudo.
# Usage: setup_deps_test.sh SETUP_SCRIPT
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }
code=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

# A machine: packages installed but those named in $m/missing, user id $m/uid, apt's files under
# $m/etc. apt-get logs its calls to $m/apt.log; its lock is held for the next $m/locked calls;
# $m/no-sources makes the archive one without source packages.
machine() {
  m=$work/$1
  mkdir -p "$m/bin" "$m/etc/sources.list.d"
  : >"$m/missing"; echo 0 >"$m/uid"; echo 0 >"$m/locked"; : >"$m/apt.log"
  for t in bash env grep sed awk mktemp rm cp chmod cat sleep head tail tr; do ln -s "$(command -v $t)" "$m/bin/$t"; done
  cat >"$m/bin/dpkg-query" <<STUB
#!/bin/bash
grep -qx -- "\${@: -1}" "$m/missing" && exit 1
echo "install ok installed"
STUB
  printf '#!/bin/bash\ncat "%s/uid"\n' "$m" >"$m/bin/id"
  printf "#!/bin/bash\necho \"APT_LIST='%s/etc/sources.list'\"\necho \"APT_PARTS='%s/etc/sources.list.d/'\"\n" "$m" "$m" >"$m/bin/apt-config"
  cat >"$m/bin/apt-get" <<STUB
#!/bin/bash
m="$m"
echo "apt-get \$*" >>"\$m/apt.log"
has_src() { cat "\$m"/etc/sources.list "\$m"/etc/sources.list.d/* 2>/dev/null | grep -qE '^(deb-src|Types:.*deb-src)'; }
if [ "\$1" = source ]; then has_src && [ ! -e "\$m/no-sources" ]; exit; fi
n=\$(cat "\$m/locked")
if [ "\$n" -gt 0 ]; then
  echo \$((n - 1)) >"\$m/locked"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  exit 100
fi
if [ "\$1" = update ] && [ -e "\$m/no-sources" ] && has_src; then
  echo "E: Failed to fetch http://deb.debian.org/debian/dists/$code/main/source/Sources  404  Not Found" >&2
  exit 100
fi
exit 0
STUB
  chmod +x "$m/bin"/*
}
with_sudo() { printf '#!/bin/bash\necho "sudo $*" >>"%s/apt.log"\nexec "$@"\n' "$m" >"$m/bin/sudo"; chmod +x "$m/bin/sudo"; }
run() {  # run COMMAND [VAR=VALUE...]: the setup on machine $m, its status in $rc, what it said in $out and $err
  local c=$1; shift
  rc=0
  out=$(env -i PATH="$m/bin" "$@" bash "$setup" "$c" 2>"$m/err") || rc=$?
  err=$(cat "$m/err")
}
expect_file() {  # FILE CONTENT
  if [ ! -f "$1" ]; then fail "no $(basename "$1")"; return; fi
  [ "$(cat "$1")" = "$2" ] || fail "$(basename "$1") holds:"$'\n'"$(cat "$1")"$'\n'"instead of:"$'\n'"$2"
}
last_lines_name_the_line() {  # the message ends the output, names the line to add and QUEN_WEB=0
  tail -n 3 <<<"$err" | grep -qx "    deb-src $1 $code main" || fail "the end does not name the line to add: $err"
  tail -n 1 <<<"$err" | grep -q 'QUEN_WEB=0' || fail "the last line does not name QUEN_WEB=0: $err"
}

case="one-line sources.list, as root"
machine one-line
cat >"$m/etc/sources.list" <<EOF
# written by the installer
deb http://deb.debian.org/debian/ $code main contrib
deb http://security.debian.org/debian-security $code-security main
deb [signed-by=/usr/share/keyrings/other.gpg] https://apt.example.org/repo nodistro main
deb cdrom:[Debian GNU/Linux 12]/ $code main
EOF
run test
[ $rc -eq 0 ] || fail "status $rc: $err"
expect_file "$m/etc/sources.list.d/quen-deb-src.list" "deb-src http://deb.debian.org/debian $code main contrib
deb-src http://security.debian.org/debian-security $code-security main"
[ ! -e "$m/etc/sources.list.d/quen-deb-src.sources" ] || fail "a deb822 file as well"
grep -qx 'apt-get update -qq' "$m/apt.log" || fail "no apt-get update: $(cat "$m/apt.log")"
! grep -q 'install' "$m/apt.log" || fail "installed with nothing missing"

case="deb822 .sources, as root"
machine deb822
cat >"$m/etc/sources.list.d/debian.sources" <<EOF
Types: deb
# a snapshot of the archive
URIs: http://deb.debian.org/debian
Suites: $code $code-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $code-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian
Suites: $code-backports
Components: main
EOF
cat >"$m/etc/sources.list.d/other.sources" <<EOF
Types: deb
URIs: https://apt.example.org/node_20.x
Suites: nodistro
Components: main
EOF
run web
[ $rc -eq 0 ] || fail "status $rc: $err"
expect_file "$m/etc/sources.list.d/quen-deb-src.sources" "Types: deb-src
# a snapshot of the archive
URIs: http://deb.debian.org/debian
Suites: $code $code-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $code-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
[ ! -e "$m/etc/sources.list.d/quen-deb-src.list" ] || fail "a one-line file as well"

case="deb-src entries already there, as root"
machine sources-there
printf 'deb http://deb.debian.org/debian %s main\ndeb-src http://deb.debian.org/debian %s main\n' "$code" "$code" >"$m/etc/sources.list"
run test
[ $rc -eq 0 ] && [ -z "$err$out" ] || fail "status $rc, said: $err$out"
[ "$(cat "$m/apt.log")" = "apt-get source --print-uris -qq libsdl2" ] || fail "apt-get ran: $(cat "$m/apt.log")"

case="apt's lock, let go of after two tries"
machine lock
printf 'deb http://deb.debian.org/debian %s main\n' "$code" >"$m/etc/sources.list"
echo libstb-dev >"$m/missing"
echo 2 >"$m/locked"
run build
[ $rc -eq 0 ] || fail "status $rc: $err"
[ "$(grep -c 'waiting for apt' <<<"$err")" = 1 ] || fail "not one line of waiting: $err"
grep -q 'held by process 4242' <<<"$err" || fail "does not say who holds the lock: $err"
grep -qx 'apt-get install -y -qq libstb-dev' "$m/apt.log" || fail "not installed: $(cat "$m/apt.log")"

case="apt's lock, held for longer than the wait"
machine lock-held
printf 'deb http://deb.debian.org/debian %s main\n' "$code" >"$m/etc/sources.list"
echo libstb-dev >"$m/missing"
echo 1000 >"$m/locked"
run build QUEN_APT_WAIT=2
[ $rc -ne 0 ] || fail "status 0"
grep -q '^    E: Could not get lock /var/lib/dpkg/lock-frontend' <<<"$err" || fail "apt's own error is not shown: $err"
! grep -q 'su -' <<<"$err" || fail "tells root to become root: $err"
grep -qx '    apt-get update && apt-get install -y libstb-dev' <<<"$err" || fail "no apt-get line: $err"

case="a user without sudo who has every package"
machine user-ready
echo 1000 >"$m/uid"
run build
[ $rc -eq 0 ] && [ -z "$err$out" ] || fail "status $rc, said: $err$out"
[ ! -s "$m/apt.log" ] || fail "apt-get ran: $(cat "$m/apt.log")"

case="a user without sudo, a package missing"
machine user-missing
echo 1000 >"$m/uid"
echo libstb-dev >"$m/missing"
run play
[ $rc -ne 0 ] || fail "status 0"
grep -qx '    apt-get update && apt-get install -y libstb-dev' <<<"$err" || fail "no apt-get line: $err"
grep -q 'as root' <<<"$err" || fail "does not say to run it as root: $err"
! grep -q 'sudo' <<<"$err" || fail "mentions sudo: $err"
[ ! -s "$m/apt.log" ] || fail "apt-get ran: $(cat "$m/apt.log")"

case="a user without sudo, no deb-src entries"
machine user-sources
echo 1000 >"$m/uid"
printf 'deb http://ftp.jp.debian.org/debian %s main\n' "$code" >"$m/etc/sources.list"
run test
[ $rc -ne 0 ] || fail "status 0"
last_lines_name_the_line http://ftp.jp.debian.org/debian
! grep -q 'apt-get update' "$m/apt.log" || fail "apt-get ran: $(cat "$m/apt.log")"

case="an archive without sources, as root"
machine no-sources
printf 'deb http://deb.debian.org/debian %s main\n' "$code" >"$m/etc/sources.list"
touch "$m/no-sources"
printf 'xvfb\nchromium\n' >"$m/missing"
run test
[ $rc -ne 0 ] || fail "status 0"
last_lines_name_the_line http://deb.debian.org/debian
grep -q '404' <<<"$err" || fail "apt's error is not shown: $err"
[ ! -e "$m/etc/sources.list.d/quen-deb-src.list" ] || fail "the entries that broke apt-get update are left"
grep -qx 'apt-get install -y -qq xvfb chromium' "$m/apt.log" || fail "the packages were not installed once each: $(cat "$m/apt.log")"

case="QUEN_WEB=0: no sources, no web packages"
machine no-web
echo emscripten >"$m/missing"
run test QUEN_WEB=0
[ $rc -eq 0 ] && [ -z "$err$out" ] || fail "status $rc, said: $err$out"
[ ! -s "$m/apt.log" ] || fail "apt-get ran: $(cat "$m/apt.log")"

case="packaging, through sudo"
machine package
echo 1000 >"$m/uid"
with_sudo
printf 'file\ndpkg-dev\n' >"$m/missing"
run package
[ $rc -eq 0 ] || fail "status $rc: $err"
grep -qx 'sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev file' "$m/apt.log" ||
    fail "dpkg-dev and file were not installed through sudo: $(cat "$m/apt.log")"

[ $failures -eq 0 ] || exit 1
echo "ok: every case of the setup"
