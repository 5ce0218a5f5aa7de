#!/usr/bin/env bash
# The setup run by a user who is not root and has no sudo: it names the missing packages, prints
# the exact apt-get line to run as root and stops with a non-zero status, installing nothing.
# Usage: setup_deps_test.sh SETUP_SCRIPT
set -uo pipefail
setup=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A machine where libstb-dev alone is missing, the user is not root, and there is no sudo.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/bash
[ "${@: -1}" = libstb-dev ] && exit 1
echo "install ok installed"
STUB
printf '#!/bin/bash\necho 1000\n' >"$stubs/id"
printf '#!/bin/bash\necho apt-get ran >&2\nexit 100\n' >"$stubs/apt-get"
chmod +x "$stubs"/*
ln -s "$(command -v grep)" "$stubs/grep"
rc=0
err=$(PATH="$stubs" "$(command -v bash)" "$setup" 2>&1 >/dev/null) || rc=$?
[ "$rc" -ne 0 ] || fail "status 0 without root and sudo"
grep -qx '    apt-get update && apt-get install -y libstb-dev' <<<"$err" || fail "no apt-get line: $err"
grep -q 'as root' <<<"$err" || fail "does not say to run it as root: $err"
! grep -q 'apt-get ran' <<<"$err" || fail "it ran apt-get: $err"
! grep -q 'sudo' <<<"$err" || fail "it mentions sudo: $err"
echo "ok: without root and sudo the setup printed the line to run as root and stopped ($rc)"
