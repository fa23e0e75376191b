#!/usr/bin/env bash
# Start-up time and memory of the real program, against the budgets: from
# launch to the main window on screen (the page has drawn its first view
# before it asks for the window), and the proportional set size of the
# whole process tree (the program and its web and network processes) once
# it has settled. Runs on a private Xvfb with a window manager, in a
# temporary home, with the service pointed at a closed local port.
#
#   bench/startup.sh [build folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
app=$build/apps/desktop/program/quorvane
[[ -x $app ]] || { echo "Build first: $app is missing" >&2; exit 1; }

FIRST_PAINT_BUDGET_MS=1000
PSS_BUDGET_MB=250
SETTLE_S=3

work=$(mktemp -d)
started=()
stop() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox --sm-disable >/dev/null 2>&1 &
started+=($!)
sleep 1

# The process and all its descendants.
tree() {
  local pid=$1
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do tree "$child"; done
}

pss_kb() {
  local total=0 kb
  for pid in $(tree "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

paints=()
pss=()
for run in $(seq "$runs"); do
  home="$work/home-$run"
  mkdir -p "$home" "$work/run-$run"
  chmod 700 "$work/run-$run"
  start=$(date +%s%N)
  HOME=$home XDG_RUNTIME_DIR=$work/run-$run NO_AT_BRIDGE=1 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    QUORVANE_API_ORIGIN=https://127.0.0.1:9 "$app" >"$work/app-$run.log" 2>&1 &
  pid=$!
  xdotool search --sync --onlyvisible --pid "$pid" >/dev/null
  end=$(date +%s%N)
  paints+=($(((end - start) / 1000000)))
  sleep "$SETTLE_S"
  pss+=($(($(pss_kb "$pid") / 1024)))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "run $run: first paint ${paints[-1]} ms, process tree PSS ${pss[-1]} MB"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
paint=$(median "${paints[@]}")
mem=$(median "${pss[@]}")
verdict() { if (($1 <= $2)); then echo "within"; else echo "OVER"; fi; }
echo "median of $runs: start to first paint $paint ms (budget $FIRST_PAINT_BUDGET_MS ms: $(verdict "$paint" "$FIRST_PAINT_BUDGET_MS"))"
echo "median of $runs: process tree PSS $mem MB (budget $PSS_BUDGET_MB MB: $(verdict "$mem" "$PSS_BUDGET_MB"))"
