#!/usr/bin/env bash
# The demo print run: a fresh workstation root, the components registered, the sample site
# served by lumbra-site, kestrix-sim installed as the production application, and the sample
# batch, single-card and preview pages run with `lumbra run`; then the sample batch printed
# through the print server, over a private CUPS scheduler; then the whole issuance workflow
# (capture, shrink, save, print). Ends with a summary.
#
# With a terminal, a person answers the preview question at the prompt; without one (or with
# LUMBRA_DEMO_SCRIPTED=1), the scripted user interface answers from an answers file and journals
# every message.
#
# It runs from the source tree against a build folder, or as installed by the package
# (PREFIX/share/lumbra/scripts/demo.sh) against the installed programs.
# Environment: LUMBRA_BUILD (default build/release) names the build folder;
# LUMBRA_DEMO_DIR the folder the demo works in, emptied at every run (default build/demo in the
# source tree, /tmp/lumbra-demo-$USER installed; it must lie below one of build/ or /tmp).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/site-port.sh"
if [ -f "$repo/CMakeLists.txt" ]; then
  build=${LUMBRA_BUILD:-$repo/build/release}
  lumbra=$build/bin/lumbra
  site_server=$build/tools/site/lumbra-site
  kestrix=$build/tools/kestrix/kestrix-sim
  modules=$build/lib/lumbra
  carvix_module=$build/tools/carvix/libcarvix.so
  printsrv_module=$build/tools/printserver/libprintsrv.so
  private_cups=$build/tests/support/lumbra-private-cups
  demo=${LUMBRA_DEMO_DIR:-$repo/build/demo}
  missing_hint="build first (make demo builds the release preset)"
  print_hint="make demo-build builds it"
else
  prefix=$(cd "$repo/../.." && pwd)
  lumbra=$prefix/bin/lumbra
  site_server=$prefix/bin/lumbra-site
  kestrix=$prefix/bin/kestrix-sim
  modules=$prefix/lib/lumbra
  # From lumbra-print; lumbra-private-cups from lumbra-try, as the rest of what the demo runs.
  carvix_module=$modules/libcarvix.so
  printsrv_module=$modules/libprintsrv.so
  private_cups=$prefix/bin/lumbra-private-cups
  demo=${LUMBRA_DEMO_DIR:-/tmp/lumbra-demo-$(id -un)}
  missing_hint="the installation is incomplete; install the packages lumbra and lumbra-try"
  print_hint="the print server and card designs come with lumbra-print"
fi
# The runs through the production application need the print server unregistered in their
# roots: installed with lumbra-print, it is registered in every new root, and its registration
# switches the print control to print-server mode.
without_print_server() {
  if [ -e "$modules/libprintsrv.so" ]; then "$lumbra" unregister "$modules/libprintsrv.so" >/dev/null; fi
}
for program in "$lumbra" "$site_server" "$kestrix" "$modules/libostrel.so"; do
  if [ ! -e "$program" ]; then
    echo "demo: $program is missing; $missing_hint" >&2
    exit 1
  fi
done

case "$demo" in
  "$repo"/build/*|/tmp/*) ;;
  *) echo "demo: LUMBRA_DEMO_DIR must lie below $repo/build or /tmp, it is emptied" >&2; exit 2 ;;
esac
rm -rf "$demo"
umask 077  # the workstation root must be ours alone
mkdir -p "$demo"
export LUMBRA_ROOT=$demo/root
unset TEMP
data=$LUMBRA_ROOT/drive_c/KX
output=$data/output
mkdir -p "$LUMBRA_ROOT/system" "$data"/{cards,links,bitmap,handlers}

site_pid=""
cups_pid=""
stop_started() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  [ -n "$cups_pid" ] && kill "$cups_pid" 2>/dev/null && wait "$cups_pid" 2>/dev/null
  # The control started the production application; its window entry names the process.
  for entry in "$LUMBRA_ROOT"/run/windows/* "$demo"/workflow/root/run/windows/*; do
    [ -f "$entry" ] || continue
    if grep -qx "title=Korvel Kestrix" "$entry"; then
      pid=$(sed -n 's/^pid=//p' "$entry")
      [ -n "$pid" ] && kill "$pid" 2>/dev/null
    fi
  done
  return 0
}
trap stop_started EXIT

# The production application: kx.ini in the system folder names the data folder, where KX.exe
# is kestrix-sim. A short print keeps the demo quick; a busy machine may take seconds to start it.
printf '[SYSTEM]\r\nKXDataPath=C:\\KX\r\n[DDE]\r\nKXServerDDETimeout=15000\r\nKXStartWait=30000\r\n' >"$LUMBRA_ROOT/system/kx.ini"
ln -s "$kestrix" "$data/KX.exe"
printf '[Print]\nDurationMs=300\nOutputFolder=output\n' >"$data/kestrix-sim.ini"

# The web site, with an operator account the pages log in with.
user=operator
password=cards2026
printf '%s:%s\n' "$user" "$password" >"$demo/users.txt"
"$site_server" --root "$repo/examples/site" --port 0 --users "$demo/users.txt" \
  --uploads "$demo/uploads" --log "$demo/site-requests.jsonl" >"$demo/site.out" 2>&1 &
site_pid=$!
port=$(site_port "$demo/site.out" "$site_pid") || exit 1

# The root is new: its first use registers the modules installed with lumbra (or built with it).
without_print_server

echo "Demo root:  $LUMBRA_ROOT"
echo "Web site:   http://127.0.0.1:$port/ serving $repo/examples/site (user $user)"
echo "Production: kestrix-sim as $data/KX.exe"
echo

messages=$demo/messages.txt
: >"$messages"
interactive=0
[ -t 0 ] && [ -t 1 ] && interactive=1
[ "${LUMBRA_DEMO_SCRIPTED:-0}" = 1 ] && interactive=0
printf 'yes\n' >"$demo/answers.txt"

run_page() {
  local name=$1
  local page=$repo/examples/pages/$name.js
  if [ "$interactive" = 1 ]; then
    # Messages and questions appear here; a copy of them goes to the summary.
    "$lumbra" run "$page" 127.0.0.1 "$port" "$user" "$password" 2> >(tee -a "$demo/$name.ui" >&2)
    grep '^\[Ostrel\]' "$demo/$name.ui" >>"$messages" || true
  else
    "$lumbra" run --ui script --answers "$demo/answers.txt" --journal "$demo/$name.journal.jsonl" \
      "$page" 127.0.0.1 "$port" "$user" "$password"
    sed -n 's/.*"kind":"message".*"text":"\([^"]*\)".*/\1/p' "$demo/$name.journal.jsonl" >>"$messages" || true
  fi
}

started=$(date +%s)
run_page ostrel-batch
run_page ostrel-single
run_page ostrel-preview
elapsed=$(( $(date +%s) - started ))

# The print-server run: the sample batch printed through the print server, in a workstation
# root of its own where the card-design and print-server stand-ins are registered (their
# registration is what switches the control to print-server mode), over a private CUPS whose
# default queue keeps every printed document.
ps_demo=$demo/printserver
ps_skipped=""
run_print_server() {
  for program in "$carvix_module" "$printsrv_module" "$private_cups"; do
    if [ -z "$program" ] || [ ! -e "$program" ]; then
      ps_skipped="$program missing ($print_hint)"
      return 0
    fi
  done
  local root=$ps_demo/root
  mkdir -p "$root/drive_c/Carvix/Projects" "$root/drive_c/Carvix/Ini"
  "$private_cups" >"$ps_demo.cups" 2>&1 &
  cups_pid=$!
  if ! wait_for_line "$ps_demo.cups" "$cups_pid" '^PRINTED=' "demo: the private CUPS"; then
    ps_skipped="the private CUPS did not start (see $ps_demo.cups)"
    return 0
  fi
  export CUPS_SERVER=$(sed -n 's/^CUPS_SERVER=//p' "$ps_demo.cups")
  ps_printed=$(sed -n 's/^PRINTED=//p' "$ps_demo.cups")
  (
    export LUMBRA_ROOT=$root
    for module in "$modules/libostrel.so" "$carvix_module" "$printsrv_module"; do "$lumbra" register "$module" >/dev/null; done
    "$lumbra" reg add 'HKLM\Software\Korvel\Carvix\Directories' /v Projects /d 'C:\Carvix\Projects' >/dev/null
    "$lumbra" reg add 'HKLM\Software\Korvel\Carvix\Directories' /v IniFiles /d 'C:\Carvix\Ini' >/dev/null
    # Wait for each job's outcome, at most 30 seconds.
    "$lumbra" reg add 'HKLM\Software\Korvel\Lumbra' /v CardCompletionStatusOn /t REG_DWORD /d 1 >/dev/null
    "$lumbra" reg add 'HKLM\Software\Korvel\Lumbra' /v CardCompletionTimeOut /t REG_DWORD /d 30 >/dev/null
    local page=$repo/examples/pages/ostrel-printserver.js
    if [ "$interactive" = 1 ]; then
      "$lumbra" run "$page" 127.0.0.1 "$port" "$user" "$password" 2> >(tee -a "$ps_demo.ui" >&2)
      grep '^\[Ostrel\]' "$ps_demo.ui" >>"$messages" || true
    else
      printf 'yes\nyes\nyes\n' >"$ps_demo.answers"
      "$lumbra" run --ui script --answers "$ps_demo.answers" --journal "$ps_demo.journal.jsonl" \
        "$page" 127.0.0.1 "$port" "$user" "$password"
      sed -n 's/.*"kind":"message".*"text":"\([^"]*\)".*/\1/p' "$ps_demo.journal.jsonl" >>"$messages" || true
    fi
  )
  # The scheduler's folder goes when it stops: keep what it printed.
  mkdir -p "$ps_demo/printed"
  cp "$ps_printed"/*.pdf "$ps_demo/printed/" 2>/dev/null || true
}
mkdir -p "$ps_demo"
run_print_server

# The office's whole workflow on one page: capture through the capture server's test pattern,
# shrink to 20000 bytes, save to the site (which files the photo as the employee's), and print
# the card with that photo through kestrix-sim. A workstation root of its own, where the
# card-design stand-in sizes the capture.
wf_demo=$demo/workflow
wf_skipped=""
wf_root=$wf_demo/root
wf_data=$wf_root/drive_c/KX
run_workflow() {
  if [ -z "$carvix_module" ] || [ ! -e "$carvix_module" ]; then
    wf_skipped="$carvix_module missing ($print_hint)"
    return 0
  fi
  mkdir -p "$wf_root/system" "$wf_data"/{cards,links,bitmap,handlers} "$wf_root/drive_c/Carvix/Projects"
  ln -s "$kestrix" "$wf_data/KX.exe"
  printf '[Print]\nDurationMs=300\nOutputFolder=output\n' >"$wf_data/kestrix-sim.ini"
  cp "$LUMBRA_ROOT/system/kx.ini" "$wf_root/system/kx.ini"
  (
    export LUMBRA_ROOT=$wf_root
    for module in fennic captureserver tamsel quorra ostrel; do
      "$lumbra" register "$modules/lib$module.so" >/dev/null
    done
    "$lumbra" register "$carvix_module" >/dev/null
    without_print_server
    "$lumbra" reg add 'HKLM\Software\Korvel\Carvix\Directories' /v Projects /d 'C:\Carvix\Projects' >/dev/null
    local page=$repo/examples/pages/issue-card.js
    if [ "$interactive" = 1 ]; then
      "$lumbra" run "$page" 127.0.0.1 "$port" "$user" "$password" 2> >(tee -a "$wf_demo.ui" >&2) | tee "$wf_demo.out"
    else
      printf 'login %s %s\n' "$user" "$password" >"$wf_demo.answers"
      "$lumbra" run --ui script --answers "$wf_demo.answers" --journal "$wf_demo.journal.jsonl" \
        "$page" 127.0.0.1 "$port" "$user" "$password" | tee "$wf_demo.out"
    fi
  ) || wf_skipped="the page failed (see above)"
}
mkdir -p "$wf_demo"
run_workflow

printed=$(find "$output" -name 'card-*.json' 2>/dev/null | wc -l)
echo
echo "==== Summary ===="
echo "Cards printed:  $printed (in ${elapsed}s)"
echo "Messages shown: $(wc -l <"$messages")"
sed 's/^/  /' "$messages"
echo "Card pictures:  $output"
for json in "$output"/card-*.json; do
  [ -f "$json" ] || continue
  name=$(sed -n 's/.*"NAME": "\([^"]*\)".*/\1/p' "$json" | head -1)
  link=$(sed -n 's/.*"link": "\([^"]*\)".*/\1/p' "$json")
  echo "  $(basename "$json" .json).png  $link  $name"
done
echo "Site requests:  $(wc -l <"$demo/site-requests.jsonl") (log $demo/site-requests.jsonl)"
echo "Print server:"
if [ -n "$ps_skipped" ]; then
  echo "  skipped: $ps_skipped"
else
  jobs=$(ls "$ps_demo/root/run/printserver/jobs" 2>/dev/null | sed -n 's/\.pdf$//p' | sort -n | tr '\n' ' ')
  echo "  CUPS_SERVER=$CUPS_SERVER (stopped at the end of the demo)"
  if [ -n "$jobs" ]; then
    # JobManager reads each job's state from CUPS.
    LUMBRA_ROOT=$ps_demo/root "$lumbra" run "$repo/examples/pages/printserver-jobs.js" $jobs | while read -r line; do
      id=$(echo "$line" | sed -n 's/^job \([0-9]*\):.*/\1/p')
      echo "  $line  $ps_demo/printed/job-$id.pdf"
    done
  else
    echo "  no job was sent"
  fi
  echo "  Printed cards as pictures (front, back):"
  for pdf in "$ps_demo"/printed/job-*.pdf; do
    [ -f "$pdf" ] || continue
    pdftoppm -png -r 100 "$pdf" "${pdf%.pdf}" && ls "${pdf%.pdf}"-*.png | sed 's/^/    /'
  done
  echo "  Previews shown (each picture is removed when its preview closes):"
  if [ -f "$ps_demo.journal.jsonl" ]; then
    sed -n 's/.*"caption":"\([^"]*\)".*"kind":"picture".*"picture":"\([^"]*\)".*/    \1  \2/p' "$ps_demo.journal.jsonl"
  else
    echo "    drawn above as they were shown"
  fi
fi
echo "Whole workflow (examples/pages/issue-card.js):"
if [ -n "$wf_skipped" ]; then
  echo "  not run: $wf_skipped"
else
  captured=$wf_root/drive_c/TEMP/E1002.jpg
  upload=$(grep -l '"employee_photo": "E1002.jpg"' "$demo"/uploads/*/request.json 2>/dev/null | tail -1)
  card=$(ls "$wf_data"/output/card-*.json 2>/dev/null | tail -1)
  echo "  Captured:      $captured.BAK (the capture, $(stat -c %s "$captured.BAK") bytes)"
  echo "  Shrunk:        $captured ($(stat -c %s "$captured") bytes, budget 20000)"
  if [ -n "$upload" ]; then
    stored=$(dirname "$upload")/block-1.bin
    same=differs; cmp -s "$stored" "$captured" && same="equal to the shrunk file"
    echo "  Stored upload: $stored ($(stat -c %s "$stored") bytes, $same)"
    echo "  Employee photo filed by the site: $demo/uploads/photos/E1002.jpg"
  else
    echo "  Stored upload: none"
  fi
  if [ -n "$card" ]; then
    echo "  Printed card:  ${card%.json}.png (record $card)"
  else
    echo "  Printed card:  none"
  fi
fi
if [ -f "$repo/Makefile" ]; then
  echo
  echo "The same workflow in a browser, done by hand: make workflow-page (README, \"The workflow page\")."
fi
