#!/usr/bin/env bash
# The link map's readers on large hostile files: a 1 MiB link file of "[a]" lines and a site
# ini with long numbered sections. Fails when the time per line grows with the file.
#   LUMBRA_BUILD  the release build folder (bench/run.sh sets it)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${LUMBRA_BUILD:-$here/../../build/release}"
"$build/bench/linkmap/linkmap_bench" "$@"
