#!/usr/bin/env bash
# SendData of one large file (200 MB by default) to lumbra-site's receiver page, against two
# curl commands posting the very same body bytes to the same page: `--data-binary @body`, which
# reads the whole file into memory first, and `-T body -X POST`, which streams it. The three
# alternate in one run, so all see the same machine load; each run's wall time and peak
# resident memory are taken with /usr/bin/time -v. The time goal is held against the faster
# curl.
#   bench/senddata/run.sh            (LUMBRA_BUILD: the build folder, default build/release)
#   SENDDATA_MB=200 SENDDATA_ROUNDS=3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/site-port.sh"
build="${LUMBRA_BUILD:-$here/../../build/release}"
lumbra="$build/bin/lumbra"
site_bin="$build/tools/site/lumbra-site"
module="$build/src/datasave/libquorra.so"
size_mb="${SENDDATA_MB:-200}"
rounds="${SENDDATA_ROUNDS:-3}"
for file in "$lumbra" "$site_bin" "$module"; do
  [ -e "$file" ] || { echo "senddata: missing $file (build the release preset first)" >&2; exit 1; }
done
for tool in /usr/bin/time curl; do
  command -v "$tool" >/dev/null || { echo "senddata: missing $tool (make bench installs it)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/senddata-bench-XXXXXX")"
site_pid=""
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export LUMBRA_ROOT="$work/root"
mkdir -p "$work/site"

head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/photo.jpg"
# The body SendData builds for this selection: one block header, then the file.
size=$(stat -c %s "$work/photo.jpg")
printf '\xfeFZ=%s\xa9\x2d\xaeTableID=EMPLOYEE\xa9\x2d\xaePFN=PHOTO\xa9\x2d\xaeWhereClause=ID=1\xa9\x2d\xae\xfe' \
  "$size" >"$work/body"
cat "$work/photo.jpg" >>"$work/body"

"$site_bin" --root "$work/site" --port 0 --uploads "$work/uploads" >"$work/site.out" 2>&1 &
site_pid=$!
port=$(site_port "$work/site.out" "$site_pid") || exit 1
"$lumbra" register "$module" >/dev/null

# Runs one client under /usr/bin/time; prints "seconds kilobytes".
measure() {
  local out="$1"; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$out" 2>&1
  end=$(date +%s%N)
  grep -q SUCCESS "$out" || { echo "senddata: no SUCCESS from: $*" >&2; cat "$out" >&2; exit 1; }
  rm -rf "$work/uploads"
  local rss
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$(( (end - start) / 1000000 )) $rss"
}

echo "senddata: ${size_mb} MB, $rounds rounds, lumbra-site on port $port"
url="http://127.0.0.1:$port/bench/SendData.asp"
printf '%-6s %12s %14s %12s %12s %14s %12s\n' round "SendData ms" "data-binary ms" "-T ms" \
  "SendData MB" "data-binary MB" "-T MB"
total_send=0; total_data=0; total_stream=0; peak_send=0; peak_data=0; peak_stream=0
for round in $(seq "$rounds"); do
  read -r send_ms send_kb < <(measure "$work/send.out" "$lumbra" run --ui script "$here/senddata.js" 127.0.0.1 "$port" "$work/photo.jpg")
  read -r data_ms data_kb < <(measure "$work/curl.out" curl -sS --fail -H "Expect:" --data-binary @"$work/body" "$url")
  read -r stream_ms stream_kb < <(measure "$work/curl.out" curl -sS --fail -H "Expect:" -T "$work/body" -X POST "$url")
  awk -v r="$round" -v s="$send_ms" -v d="$data_ms" -v t="$stream_ms" -v sk="$send_kb" -v dk="$data_kb" -v tk="$stream_kb" \
    'BEGIN { printf "%-6s %12d %14d %12d %12.1f %14.1f %12.1f\n", r, s, d, t, sk / 1024, dk / 1024, tk / 1024 }'
  total_send=$((total_send + send_ms)); total_data=$((total_data + data_ms)); total_stream=$((total_stream + stream_ms))
  [ "$send_kb" -gt "$peak_send" ] && peak_send=$send_kb
  [ "$data_kb" -gt "$peak_data" ] && peak_data=$data_kb
  [ "$stream_kb" -gt "$peak_stream" ] && peak_stream=$stream_kb
done
awk -v s="$total_send" -v d="$total_data" -v t="$total_stream" -v sk="$peak_send" -v dk="$peak_data" -v tk="$peak_stream" 'BEGIN {
  best = d < t ? d : t
  ratio = s / best
  printf "time ratio SendData / curl --data-binary: %.3f, SendData / curl -T: %.3f\n", s / d, s / t
  printf "time ratio against the faster curl: %.3f (goal <= 1.15)\n", ratio
  printf "peak memory: SendData %.1f MB (goal < 32 MB), curl --data-binary %.1f MB, curl -T %.1f MB\n", sk / 1024, dk / 1024, tk / 1024
  if (ratio <= 1.15 && sk < 32 * 1024) { print "senddata: goals met"; exit 0 }
  print "senddata: goals NOT met"; exit 1
}'
