#!/usr/bin/env bash
# Builds the Debian packages from the release build: the programs, the component modules and
# the print server (not the tests), then `cpack -G DEB`. Prints the packages' paths, one a line
# (lumbra, lumbra-print, lumbra-try).
#   bash scripts/package.sh        (the build dependencies must be installed: make deps)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target lumbra_programs
rm -f build/release/lumbra*.deb
(cd build/release && cpack -G DEB >/dev/null)
for name in lumbra lumbra-print lumbra-try; do
  package=$(ls build/release/"${name}"_*.deb)
  echo "$package"
done
