#!/usr/bin/env bash
# Proves the package: builds it, installs it with apt as a user would (which also installs its
# Depends), registers the installed modules in a fresh root and runs the installed demo against
# the installed programs. Needs root or sudo; the package stays installed
# (apt-get remove lumbra takes it away).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
package=$(bash "$repo/scripts/package.sh" | tail -1)
echo "package-check: $package"
dpkg-deb --field "$repo/$package" Depends

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --reinstall "$repo/$package" >/dev/null

for program in lumbra lumbra-site kestrix-sim; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || { echo "package-check: $program is not installed" >&2; exit 1; }
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
LUMBRA_DEMO_SCRIPTED=1 LUMBRA_DEMO_DIR=/tmp/lumbra-package-check bash /usr/share/lumbra/scripts/demo.sh | tee "$log"
printed=$(sed -n 's/^Cards printed:  \([0-9]*\).*/\1/p' "$log")
if [ "${printed:-0}" -lt 1 ]; then
  echo "package-check: the installed demo printed no card" >&2
  exit 1
fi
rm -rf /tmp/lumbra-package-check
echo "package-check: installed, registered and printed $printed cards"
