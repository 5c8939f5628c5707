#!/usr/bin/env bash
# DownSize against ImageMagick's "convert -define jpeg:extent", against "jpegoptim --size" and
# against the floor, on two generated photos (fractal plasma, softened, saved as camera-quality
# JPEG). Exits non-zero when DownSize is not faster than both peers wherever a pass fits, or an
# output misses its budget. MAGICK_CONVERT names ImageMagick's convert (default /usr/bin/convert).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${LUMBRA_BUILD:-$here/../../build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MAGICK_CONVERT="${MAGICK_CONVERT:-/usr/bin/convert}"
for tool in "$MAGICK_CONVERT" jpegoptim "$build/bench/downsize/downsize_bench"; do
  command -v "$tool" >/dev/null || { echo "downsize: missing $tool (LUMBRA_BENCH_DEPS=1 bash scripts/install-deps.sh)" >&2; exit 1; }
done

make_photo() {  # seed, size, file
  "$MAGICK_CONVERT" -seed "$1" -size "$2" plasma:fractal -blur 0x1.5 -quality 92 "$work/$3"
}
make_photo 11 3000x2000 landscape_3000x2000.jpg
make_photo 12 1200x1600 portrait_1200x1600.jpg

"$build/bench/downsize/downsize_bench" "$work/run" "$work/landscape_3000x2000.jpg" "$work/portrait_1200x1600.jpg"
