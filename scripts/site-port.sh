# Sourced by the demo, the workflow page and the benchmarks: waits for the servers they start in
# the background, with their output going to a file.
#
# site_port waits, at most 10 s, until lumbra-site says which loopback port it serves, and
# prints it. On failure it shows the site's output on stderr and returns 1.
#   port=$(site_port OUTPUT PID) || exit 1
site_port() {
  local output=$1 pid=$2 port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/.*on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$output")
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "lumbra-site did not start:" >&2
  cat "$output" >&2
  return 1
}

# wait_for_line waits, at most 30 s, until OUTPUT holds a line matching the extended regular
# expression PATTERN, while PID runs. On failure it shows OUTPUT on stderr under "WHAT did not
# start:" and returns 1.
#   wait_for_line OUTPUT PID PATTERN WHAT || exit 1
wait_for_line() {
  local output=$1 pid=$2 pattern=$3 what=$4
  for _ in $(seq 300); do
    grep -Eq "$pattern" "$output" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -Eq "$pattern" "$output" 2>/dev/null && return 0
  echo "$what did not start:" >&2
  cat "$output" >&2
  return 1
}
