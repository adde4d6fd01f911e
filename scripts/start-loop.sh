#!/usr/bin/env bash
# Starts the built desktop program many times over under real window managers on Xvfb and
# quits it each time (tools/StartLoop, built as tavrel-start-loop), optionally beside a
# processor load, and reads the kernel's log for segmentation faults meanwhile: for faults of
# a start too rare for the timed suite.
#
#   scripts/start-loop.sh [BUILD_DIR]
#
#   STARTS=300            starts under each manager
#   MANAGERS="metacity openbox"
#   LOAD=12               stress-ng processor workers beside the starts (0: none)
#   KEEP=DIR              what each start that did not end in order said, in DIR
#   TSAN_OPTIONS          a ThreadSanitizer build's options (default: those of its tests)
#
# Exits 0 when every start came up and quit in order and the kernel named no segfault.
set -euo pipefail

BUILD_DIR="$(cd "${1:-build}" && pwd)"
STARTS="${STARTS:-300}"
MANAGERS="${MANAGERS:-metacity openbox}"
LOAD="${LOAD:-12}"
LOOP="$BUILD_DIR/tools/tavrel-start-loop"
if [ ! -x "$LOOP" ]; then
  echo "start-loop: $LOOP is not built (cmake --build $BUILD_DIR --target tavrel-start-loop)" >&2
  exit 2
fi

# A ThreadSanitizer build's program reads the suppressions of what happens inside Qt and the
# other libraries, as under the tests; without them every start would end with its report.
if grep -q '^TAVREL_SANITIZE_THREAD:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null && [ -z "${TSAN_OPTIONS:-}" ]; then
  SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
  export TSAN_OPTIONS="suppressions=$SOURCE_DIR/tests/sanitizers/tsan-suppressions.txt:second_deadlock_stack=1:history_size=4"
fi

SANDBOX="$(mktemp -d /tmp/tavrel-start-loop-XXXXXX)"
LOAD_PID=""
cleanup() {
  if [ -n "$LOAD_PID" ]; then
    kill "$LOAD_PID" 2>/dev/null || true
    wait "$LOAD_PID" 2>/dev/null || true
  fi
  rm -rf "$SANDBOX"
}
trap cleanup EXIT
export HOME="$SANDBOX" TMPDIR="$SANDBOX"

if [ "$LOAD" -gt 0 ]; then
  if ! command -v stress-ng >/dev/null 2>&1; then
    echo "start-loop: stress-ng is not installed (apt-get install stress-ng)" >&2
    exit 2
  fi
  stress-ng --cpu "$LOAD" --quiet &
  LOAD_PID=$!
fi

# The kernel's log so far, to read only what comes after (when this user may read it).
kernel_lines=""
if dmesg >/dev/null 2>&1; then
  kernel_lines="$(dmesg | wc -l)"
fi

status=0
for manager in $MANAGERS; do
  keep=()
  if [ -n "${KEEP:-}" ]; then
    keep=(--keep "$KEEP/$manager")
  fi
  "$LOOP" --manager "$manager" --starts "$STARTS" "${keep[@]}" || status=1
done

if [ -n "$kernel_lines" ]; then
  faults="$(dmesg | tail -n +"$((kernel_lines + 1))" | grep -E 'segfault|general protection' | grep -E 'Tavrel|Thread \(pooled\)|Qt|Plim' || true)"
  if [ -n "$faults" ]; then
    echo "start-loop: the kernel logged faults meanwhile:"
    echo "$faults"
    status=1
  else
    echo "start-loop: the kernel logged no segfault of the program meanwhile"
  fi
else
  echo "start-loop: the kernel's log cannot be read here (dmesg)"
fi
exit "$status"
