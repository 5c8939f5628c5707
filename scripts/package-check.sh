#!/usr/bin/env bash
# Proves the packages: builds them, checks them with lintian, installs all three with apt as a
# user would (which also installs their Depends), checks where the files went, that a new
# workstation root has what is installed registered on its first use, and runs the installed
# demo against the installed
# programs: the production-application runs, the print server over a private CUPS and the
# whole workflow. Needs root or sudo. The packages are removed at the end unless
# LUMBRA_KEEP_PACKAGES=1.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mapfile -t packages < <(bash "$repo/scripts/package.sh" | tail -3)
fail() { echo "package-check: $*" >&2; exit 1; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d /tmp/lumbra-package-check.XXXXXX)
remove_packages() {
  rm -rf "$work"
  [ "${LUMBRA_KEEP_PACKAGES:-0}" = 1 ] || $sudo apt-get remove -y -qq lumbra lumbra-print lumbra-try >/dev/null
}
trap remove_packages EXIT

for package in "${packages[@]}"; do
  echo "package-check: $package"
  dpkg-deb --field "$repo/$package" Package Depends Recommends | sed 's/^/  /'
done

# Debian's own checks, on the packages and their debug symbols: no error and no warning. The
# few overrides the packages carry say why, in packaging/lintian-overrides.
lintian_report=$work/lintian.txt
if ! lintian --fail-on error,warning --display-info "${packages[@]/#/$repo/}" "$repo"/build/release/lumbra*-dbgsym_*.ddeb \
    >"$lintian_report" 2>&1; then
  cat "$lintian_report" >&2
  fail "lintian found errors or warnings in the packages"
fi
echo "package-check: lintian: no error, no warning ($(grep -c '^I: ' "$lintian_report" || true) notes)"
installable=()
for package in "${packages[@]}"; do installable+=("$repo/$package"); done
$sudo apt-get install -y -qq --reinstall "${installable[@]}" >/dev/null

for program in lumbra lumbra-site kestrix-sim lumbra-private-cups; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not installed"
done
# Our libraries are private: below /usr/lib/lumbra, found through RUNPATH, never loose in /usr/lib.
loose=$(dpkg -L lumbra lumbra-print lumbra-try | grep -E '^/usr/lib/[^/]+\.so' || true)
[ -z "$loose" ] || fail "libraries loose in /usr/lib: $loose"
for file in /usr/bin/lumbra /usr/lib/lumbra/libprintsrv.so; do
  found=$(ldd "$file" | sed -n 's/^.*liblumbra_platform\.so => \([^ ]*\) .*$/\1/p')
  [ -n "$found" ] && [ "$(realpath "$found")" = /usr/lib/lumbra/private/liblumbra_platform.so ] ||
    fail "$file does not find the platform library in /usr/lib/lumbra/private (it finds '$found')"
done
[ -f /usr/lib/systemd/user/lumbra-agent.service ] || fail "the agent's systemd user unit is not installed"

# A new root has every installed component registered on its first use (here, a registry query).
export LUMBRA_ROOT=$work/root
for name in OSTREL.OstrelCtrl LUMBRA.Fennic Quorra.DataSave Tamsel.DownSize Korvel.CaptureServer \
            Korvel.Carvix.Settings Korvel.PrintServer.Input; do
  lumbra reg query "HKCR\\$name\\CLSID" >/dev/null || fail "a new root did not have $name registered on its first use"
done
unset LUMBRA_ROOT
echo "package-check: a new root had the installed components registered on its first use"

log=$work/demo.log
LUMBRA_DEMO_SCRIPTED=1 LUMBRA_DEMO_DIR=$work/demo bash /usr/share/lumbra/scripts/demo.sh | tee "$log"
printed=$(sed -n 's/^Cards printed:  \([0-9]*\).*/\1/p' "$log")
[ "${printed:-0}" -ge 1 ] || fail "the installed demo printed no card through the production application"
! grep -qE '^  (skipped|not run):' "$log" || fail "the installed demo skipped a run: $(grep -E '^  (skipped|not run):' "$log")"
jobs=$(grep -c '^  job [0-9]*: completed' "$log" || true)
[ "${jobs:-0}" -ge 1 ] || fail "the installed demo printed no job through the print server"
grep -q '^  Printed card:  .*\.png' "$log" || fail "the installed demo's workflow printed no card"
echo "package-check: installed; $printed cards through the production application, $jobs print-server jobs, the whole workflow"
