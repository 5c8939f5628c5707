#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo, the package check (lintian) and
# the benchmarks need.
# Only packages that are missing are installed, so a set-up machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev openssl curl ca-certificates
  libcpp-httplib-dev nlohmann-json3-dev libboost-dev
  duktape-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libswscale-dev libavutil-dev libpng-dev libtiff-dev
  libstb-dev
  clang libclang-rt-14-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  libcups2-dev cups-daemon cups-client poppler-utils chafa
  lintian
  libv4l-dev
  chromium firefox-esr nodejs
)
# npm comes with some builds of nodejs and as its own package with Debian's.
command -v npm >/dev/null || packages+=(npm)
if [ "${LUMBRA_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(imagemagick hyperfine time jpegoptim strace)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core for the browser tests, at the locked version; it drives Debian's chromium and
# firefox-esr, so no browser is downloaded.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -d "$browser_tests/node_modules/puppeteer-core" ]; then
  echo "Installing puppeteer-core into $browser_tests/node_modules"
  (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
