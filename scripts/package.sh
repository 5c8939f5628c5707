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

# Two things cpack leaves for us. It has every package that holds a file ending in .so below
# /usr/lib run ldconfig after installing and removing; ours are modules and private libraries,
# in folders ldconfig never reads, so the calls (and their trigger) only slow dpkg down. And its
# debug-symbol packages list only some of their files in md5sums, which dpkg --verify reads,
# and carry no doc folder: as Debian's own do, theirs is a link to their package's.
tidied() {
  local package=$1 unpacked name
  unpacked=$(mktemp -d)
  dpkg-deb --raw-extract "$package" "$unpacked"
  name=$(dpkg-deb --field "$package" Package)
  if [[ $name == *-dbgsym ]] && [ ! -e "$unpacked/usr/share/doc/$name" ]; then
    mkdir -p "$unpacked/usr/share/doc"
    ln -s "${name%-dbgsym}" "$unpacked/usr/share/doc/$name"
  fi
  for script in postinst postrm; do
    # Only what cpack wrote for ldconfig goes; a script that does more stays.
    if [ -f "$unpacked/DEBIAN/$script" ] && ! grep -vqE '^(#!/bin/sh|set -e|ldconfig|if \[ "\$1" = "(configure|remove)" \]; then|fi|\s*ldconfig|)$' "$unpacked/DEBIAN/$script"; then
      rm "$unpacked/DEBIAN/$script"
    fi
  done
  if [ -f "$unpacked/DEBIAN/triggers" ]; then
    sed -i '/ldconfig/d' "$unpacked/DEBIAN/triggers"
    [ -s "$unpacked/DEBIAN/triggers" ] || rm -f "$unpacked/DEBIAN/triggers"
  fi
  (cd "$unpacked" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
     xargs -0 -r md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group --build "$unpacked" "$package" >/dev/null
  rm -rf "$unpacked"
}
for package in build/release/lumbra*.deb build/release/lumbra*.ddeb; do
  tidied "$package"
done
for name in lumbra lumbra-print lumbra-try; do
  package=$(ls build/release/"${name}"_*.deb)
  echo "$package"
done
