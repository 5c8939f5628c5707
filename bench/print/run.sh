#!/usr/bin/env bash
# Batch printing through kestrix-sim and lumbra-site, in two runs:
#  1. one card that takes 5 s to print: the control's CPU time (wait4's rusage, GNU time) while
#     its status poll waits;
#  2. a batch of BENCH_RECORDS records (200) printing at once: the time per record, split into
#     the fixed connect waits (counted from the sleeps the control makes, under strace), the
#     production application's own time per card (from kestrix-sim's times file) and the
#     control's time beyond both; the requests per record; CPU times of control and application.
# kestrix-sim is started here, not by the control, so that its CPU time is its own.
# LUMBRA_BUILD names the build (default build/release). BENCH_TRACE=1 traces every system call
# of the control in the batch (strace -T, slower) and adds where its wall time went.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/scripts/site-port.sh"
build=${LUMBRA_BUILD:-$repo/build/release}
records=${BENCH_RECORDS:-200}
for tool in strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "print: missing $tool (LUMBRA_BENCH_DEPS=1 bash scripts/install-deps.sh)" >&2; exit 1; }
done
umask 077  # the workstation root must be ours alone
work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra-bench-print-XXXXXX")
export LUMBRA_ROOT=$work/root
data=$LUMBRA_ROOT/drive_c/KX
mkdir -p "$LUMBRA_ROOT/system" "$data"/{cards,links,bitmap,handlers}

site_pid=""
kestrix_timer=""
kestrix_pid() {
  for entry in "$LUMBRA_ROOT"/run/windows/*; do
    [ -f "$entry" ] && grep -qx "title=Korvel Kestrix" "$entry" && sed -n 's/^pid=//p' "$entry"
  done
  return 0
}
finish() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  local pid
  pid=$(kestrix_pid)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# Starts kestrix-sim with a print duration under GNU time; waits (10 s at most) for its window.
start_kestrix() {
  printf '[Print]\nDurationMs=%s\nTimesFile=%s\n' "$1" "$work/kestrix-times.txt" >"$data/kestrix-sim.ini"
  : >"$work/kestrix-times.txt"
  /usr/bin/time -f "%U %S" -o "$work/kestrix.rusage" "$build/tools/kestrix/kestrix-sim" --data "$data" \
    >"$work/kestrix.out" 2>&1 &
  kestrix_timer=$!
  for _ in $(seq 100); do
    [ -n "$(kestrix_pid)" ] && return 0
    sleep 0.1
  done
  echo "print: kestrix-sim did not start" >&2
  cat "$work/kestrix.out" >&2
  return 1
}
# Ends kestrix-sim (it finishes its last picture first) and waits for it: not in a subshell,
# which could not wait for it. Its CPU seconds are then in kestrix_cpu.
stop_kestrix() {
  kill "$(kestrix_pid)"
  wait "$kestrix_timer" || true
  kestrix_cpu=$(awk '{ print $1 + $2 }' "$work/kestrix.rusage")
}

printf '[SYSTEM]\r\nKXDataPath=C:\\KX\r\n[DDE]\r\nKXStartWait=30000\r\n' >"$LUMBRA_ROOT/system/kx.ini"
ln -s "$build/tools/kestrix/kestrix-sim" "$data/KX.exe"
printf 'operator:bench\n' >"$work/users.txt"
"$build/tools/site/lumbra-site" --root "$repo/examples/site" --port 0 --users "$work/users.txt" \
  --log "$work/requests.jsonl" >"$work/site.out" 2>&1 &
site_pid=$!
port=$(site_port "$work/site.out" "$site_pid") || exit 1
"$build/bin/lumbra" register "$build/src/printctl/libostrel.so" >/dev/null

# Runs the batch page for N records under GNU time; prints "wall_seconds cpu_seconds".
print_batch() {
  local start end
  start=$(date +%s.%N)
  "$@" /usr/bin/time -f "%U %S" -o "$work/control.rusage" \
    "$build/bin/lumbra" run --ui script --journal "$work/journal.jsonl" "$here/batch.js" 127.0.0.1 "$port" operator bench "$records_now"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" '{ printf "%.3f %.3f\n", e - s, $1 + $2 }' "$work/control.rusage"
}

# 1. One card that prints for 5 s.
start_kestrix 5000
records_now=1
read -r poll_wall poll_cpu < <(print_batch)
stop_kestrix
awk -v w="$poll_wall" -v c="$poll_cpu" 'BEGIN {
  printf "5 s print: control CPU %.3f s over %.2f s = %.1f%% of one core (goal <= 5%% of the 5 s print: %.1f%%)\n",
    c, w, 100 * c / w, 100 * c / 5
}'
poll_ok=$(awk -v c="$poll_cpu" 'BEGIN { print (c <= 0.05 * 5) ? 1 : 0 }')
rm -rf "$data/output" "$work/journal.jsonl"
: >"$work/requests.jsonl"

# 2. The batch, printing at once; every sleep of the control is counted.
start_kestrix 0
records_now=$records
if [ "${BENCH_TRACE:-0}" = 1 ]; then
  tracer=(strace -f -T -yy -qq -o "$work/sleeps.txt")
else
  tracer=(strace -f --seccomp-bpf -qq -e trace=clock_nanosleep,nanosleep -o "$work/sleeps.txt")
fi
read -r wall cpu < <(print_batch "${tracer[@]}")
stop_kestrix

printed=$(find "$data/output" -name 'card-*.json' | wc -l)
pictures=$(find "$data/output" -name 'card-*.png' | wc -l)
requests=$(wc -l <"$work/requests.jsonl")
answered=$(grep -c '"status":200' "$work/requests.jsonl" || true)
challenged=$(grep -c '"status":401' "$work/requests.jsonl" || true)
messages=$(grep -c '"kind":"message"' "$work/journal.jsonl" || true)
# Sleeps of 500 ms are connect attempts; the rest are the status poll's pauses.
read -r connects connect_s pauses pause_s < <(grep -o 'tv_sec=[0-9]*, tv_nsec=[0-9]*' "$work/sleeps.txt" |
  awk -F'[=,]' '{
    s = $2 + $4 / 1e9
    if (s == 0.5) { c++; cs += s } else { p++; ps += s }
  }
  END { printf "%d %.3f %d %.3f\n", c, cs, p, ps }')
read -r answer_ms picture_ms < <(awk '{ sub("answer_ms=", "", $2); sub("picture_ms=", "", $3); a += $2; p += $3 }
  END { printf "%.1f %.1f\n", a, p }' "$work/kestrix-times.txt")

awk -v n="$records" -v p="$printed" -v pics="$pictures" -v m="$messages" -v total="$wall" -v cpu="$cpu" \
  -v r="$requests" -v a="$answered" -v ch="$challenged" -v c="$connects" -v cs="$connect_s" \
  -v np="$pauses" -v ps="$pause_s" -v am="$answer_ms" -v pm="$picture_ms" -v kc="$kestrix_cpu" 'BEGIN {
  printf "records %d, cards printed %d (%d pictures), messages %d\n", n, p, pics, m
  printf "total %.1f s, per record %.0f ms\n", total, 1000 * total / n
  printf "requests per record %.2f (%.2f answered with 200, %.2f authentication challenges)\n", r / n, a / n, ch / n
  printf "connect attempts %d (counted): fixed waits %.1f s = %.0f%% of the time\n", c, cs, 100 * cs / total
  printf "kestrix-sim per card: %.2f ms from DOPRINT to PRINTED, then %.1f ms drawing the picture; CPU %.1f ms per card\n",
    am / n, pm / n, 1000 * kc / n
  own = 1000 * (total - cs) / n - am / n
  printf "control beyond the fixed waits and the application: %.1f ms per record (goal <= 20)\n", own
  printf "  status-poll pauses %.2f ms per record (%d pauses, most of them while kestrix-sim prints); control CPU %.1f ms per record\n",
    1000 * ps / n, np, 1000 * cpu / n
  exit !(own <= 20)
}' && own_ok=1 || own_ok=0
if [ "${BENCH_TRACE:-0}" = 1 ]; then
  # The control's main thread only (the process that runs lumbra): time inside system calls by
  # what they waited on, and the rest (running, or waiting for a CPU).
  awk -v n="$records" -v total="$wall" '
    function category(line) {
      if (line ~ /nanosleep/) return line ~ /tv_sec=0, tv_nsec=500000000/ ? "connect waits (500 ms each)" : "status-poll pauses"
      if (line ~ /TCP/) return "HTTP (sockets to lumbra-site)"
      if (line ~ /UNIX/) return "channel (socket to kestrix-sim)"
      if (line ~ /^[0-9]+ +(openat|read|write|close|newfstatat|fstat|statx|lseek|getdents64|mkdir|unlink|rename|access|readlink|fsync|ftruncate|fdatasync)\(/) return "files"
      return "other system calls"
    }
    main == "" && /execve\("[^"]*\/bin\/lumbra"/ { main = $1 }
    main != "" && $1 == main {
      if ($0 ~ /<unfinished \.\.\.>$/) { pending = $0; next }
      line = $0 ~ /resumed>/ ? pending : $0
      if (match($0, /<[0-9.]+>$/)) {
        d = substr($0, RSTART + 1, RLENGTH - 2) + 0
        spent[category(line)] += d; count[category(line)]++; inside += d
      }
    }
    END {
      printf "where the control (traced, so slower) spent its %.1f s, ms per record:\n", total
      for (c in spent) printf "  %-34s %8.2f  (%.1f calls)\n", c, 1000 * spent[c] / n, count[c] / n
      printf "  %-34s %8.2f\n", "running, or waiting for a CPU", 1000 * (total - inside) / n
    }' "$work/sleeps.txt"
fi
[ "$printed" -eq "$records" ] && [ "$poll_ok" = 1 ] && [ "$own_ok" = 1 ]
