#!/usr/bin/env bash
# Builds the Debian package from the release build: the programs and the component modules
# (not the tests), then `cpack -G DEB`. Prints the package's path on the last line.
#   bash scripts/package.sh        (the build dependencies must be installed: make deps)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target lumbra_programs
rm -f build/release/lumbra_*.deb
(cd build/release && cpack -G DEB >/dev/null)
package=$(ls build/release/lumbra_*.deb)
echo "$package"
