#!/usr/bin/env bash
# Runs every benchmark of a build (BUILD_DIR/bench/*Bench) one after another, Qt on the
# offscreen platform and HOME/XDG folders in a temporary directory, so no benchmark reads or
# writes the developer's own files. Google Benchmark prints each figure (its median with
# --benchmark_repetitions); further arguments go to every benchmark, e.g.
#
#   scripts/run-bench.sh build --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#   BENCH_FILTER=Shell scripts/run-bench.sh build      (only the benchmarks whose name matches)
set -euo pipefail

BUILD_DIR="${1:-build}"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
shift || true

SANDBOX="$(mktemp -d /tmp/tavrel-bench-XXXXXX)"
trap 'rm -rf "$SANDBOX"' EXIT
mkdir -p "$SANDBOX/home" "$SANDBOX/data" "$SANDBOX/config" "$SANDBOX/cache" "$SANDBOX/runtime"
chmod 700 "$SANDBOX/runtime"
export HOME="$SANDBOX/home" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
       XDG_CACHE_HOME="$SANDBOX/cache" XDG_RUNTIME_DIR="$SANDBOX/runtime"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

status=0
found=0
for bench in "$BUILD_DIR"/bench/*Bench; do
  [ -x "$bench" ] || continue
  name="$(basename "$bench")"
  if [ -n "${BENCH_FILTER:-}" ] && [[ "$name" != *"$BENCH_FILTER"* ]]; then
    continue
  fi
  found=1
  echo "== $name"
  "$bench" "$@" || { echo "run-bench: $name failed" >&2; status=1; }
done
if [ "$found" -eq 0 ]; then
  echo "run-bench: no benchmark in $BUILD_DIR/bench (build them first: make build)" >&2
  exit 1
fi
exit $status
