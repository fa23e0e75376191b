#!/usr/bin/env bash
# The main window's cost against the floor of a bare WebKitGTK window with a
# ticking counter, measured side by side in the same run (see
# bench/window_cost.cpp): CPU of the whole process tree shown and working,
# shown and signed out, hidden and working, minimised and working; PSS
# while working; start to first paint. Prints each figure with its ratio
# and goal, once per run, and the working figure against the floor for the
# working view's animations and, over a span of its own, against the lean
# floor that draws them as the program's page does.
#
#   bench/window.sh [build folder] [span seconds] [runs]
#
# Each span also lists the busiest threads of every tree with how often each
# woke, and per process what its threads that ended within the span used. With
# WINDOW_COST_PERF=<folder> set, perf (if installed) samples every tree over
# each span into that folder, for `perf report`.
# WINDOW_COST_STRACE=<folder> has strace log the system calls of every tree
# over each span into that folder instead: how often each thread wakes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
span=${2:-30}
runs=${3:-1}
tool=$build/bench/window_cost
[[ -x $tool ]] || { echo "Build the benchmarks first (scripts/build $build -DQUORVANE_BENCH=ON): $tool is missing" >&2; exit 1; }
for run in $(seq "$runs"); do
  echo "run $run of $runs"
  QUORVANE_TEST_TMP=${QUORVANE_TEST_TMP:-/tmp} "$tool" "$span" 3
done
