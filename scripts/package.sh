#!/usr/bin/env bash
# Builds the Debian packages from the release build: the programs, the component modules and
# the print server (not the tests), then `cpack -G DEB`. Prints the packages' paths, one a line
# (lumbra, lumbra-print, lumbra-try); their debug symbols are beside them, lumbra*-dbgsym*.ddeb.
#   LUMBRA_MAINTAINER="Card office IT <it@office.example>" bash scripts/package.sh
# LUMBRA_MAINTAINER names who answers for the packages (their Maintainer, and the changelog's);
# once given, the build folder keeps it. The build dependencies must be installed: make deps.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
cmake --preset release ${LUMBRA_MAINTAINER:+"-DLUMBRA_MAINTAINER=$LUMBRA_MAINTAINER"} >/dev/null
cmake --build --preset release -j "$(nproc)" --target lumbra_programs
rm -f build/release/lumbra*.deb build/release/lumbra*.ddeb
(cd build/release && cpack -G DEB >/dev/null)

# cpack has every package that holds a file ending in .so below /usr/lib run ldconfig after
# installing and removing. Ours are modules and private libraries, in folders ldconfig never
# reads: the calls (and their trigger) only slow dpkg down, so they go.
without_ldconfig() {
  local package=$1 unpacked
  unpacked=$(mktemp -d)
  dpkg-deb --raw-extract "$package" "$unpacked"
  rm -f "$unpacked/DEBIAN/postinst" "$unpacked/DEBIAN/postrm"
  if [ -f "$unpacked/DEBIAN/triggers" ]; then
    sed -i '/ldconfig/d' "$unpacked/DEBIAN/triggers"
    [ -s "$unpacked/DEBIAN/triggers" ] || rm -f "$unpacked/DEBIAN/triggers"
  fi
  dpkg-deb --root-owner-group --build "$unpacked" "$package" >/dev/null
  rm -rf "$unpacked"
}
for package in build/release/lumbra*.deb; do
  without_ldconfig "$package"
done
for name in lumbra lumbra-print lumbra-try; do
  package=$(ls build/release/"${name}"_*.deb)
  echo "$package"
done
