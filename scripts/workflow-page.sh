#!/usr/bin/env bash
# Serves the issuance workflow page (examples/web/issue.html) for a person with a browser: a
# workstation root of its own with the components and the print-server stand-ins registered,
# lumbra-site serving the sample site and the page, a private CUPS that keeps what it prints,
# and `lumbra agent`. Prints the address to open and runs until Ctrl-C, then stops them all.
#
# Environment: LUMBRA_BUILD (default build/release) names the build folder; LUMBRA_PAGE_DIR the
# folder it works in, emptied first (default build/workflow-page; it must lie below build/ or
# /tmp); SITE_PORT (default 8080; 0 takes any free port) and AGENT_PORT (default 47333).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/site-port.sh"
build=${LUMBRA_BUILD:-$repo/build/release}
work=${LUMBRA_PAGE_DIR:-$repo/build/workflow-page}
site_port_wanted=${SITE_PORT:-8080}
agent_port=${AGENT_PORT:-47333}
lumbra=$build/bin/lumbra
for program in "$lumbra" "$build/tools/site/lumbra-site" "$build/tools/carvix/libcarvix.so" \
               "$build/tools/printserver/libprintsrv.so" "$build/tests/support/lumbra-private-cups"; do
  if [ ! -e "$program" ]; then
    echo "workflow-page: $program is missing; build first (make workflow-page builds what it needs)" >&2
    exit 1
  fi
done
case "$work" in
  "$repo"/build/*|/tmp/*) ;;
  *) echo "workflow-page: LUMBRA_PAGE_DIR must lie below $repo/build or /tmp, it is emptied" >&2; exit 2 ;;
esac

rm -rf "$work"
umask 077  # the workstation root must be ours alone
mkdir -p "$work/captures"
export LUMBRA_ROOT=$work/root

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 0' INT TERM

"$lumbra" register --all >/dev/null
"$lumbra" register "$build/tools/carvix/libcarvix.so" >/dev/null
"$lumbra" register "$build/tools/printserver/libprintsrv.so" >/dev/null

"$build/tests/support/lumbra-private-cups" >"$work/cups.out" 2>&1 &
pids+=($!)
wait_for_line "$work/cups.out" "${pids[-1]}" '^PRINTED=' "workflow-page: the private CUPS" || exit 1
export CUPS_SERVER=$(sed -n 's/^CUPS_SERVER=//p' "$work/cups.out")
printed=$(sed -n 's/^PRINTED=//p' "$work/cups.out")
# The capture control writes its captures below TEMP (the scheduler has its own folder).
export TEMP=$work/captures

"$build/tools/site/lumbra-site" --root "$repo/examples/site" --pages "$repo/examples/web" --web "$repo/web" \
  --port "$site_port_wanted" --users "$repo/examples/users.txt" --uploads "$work/uploads" >"$work/site.out" 2>&1 &
pids+=($!)
port=$(site_port "$work/site.out" "${pids[-1]}") || exit 1

# The page's grant, the card-design folders, print jobs followed until printed, and the CUPS
# server the print server prints through: as an office prepares a workstation.
"$lumbra" setup "http://127.0.0.1:$port" --cups "$CUPS_SERVER" >/dev/null
"$lumbra" agent --port "$agent_port" >"$work/agent.out" 2>&1 &
pids+=($!)
wait_for_line "$work/agent.out" "${pids[-1]}" 'listening on' "workflow-page: the agent" || exit 1

cat <<EOF
Open this in a browser on this machine (Chromium or Firefox; it asks for the camera):

    http://127.0.0.1:$port/issue.html?port=$agent_port

Log in as operator, password cards2026. "Browser Camera" takes the photo with the browser's
camera; "Test Pattern" works without one.

Captures:         $work/captures
Stored uploads:   $work/uploads
Print jobs (PDF): $work/root/run/printserver/jobs
As CUPS printed:  $printed (removed when CUPS stops)
Agent log:        $work/agent.out

Ctrl-C stops the site, the agent and CUPS.
EOF
wait
