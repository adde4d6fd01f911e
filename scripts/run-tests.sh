#!/usr/bin/env bash
# Runs the whole test suite the way CI does: inside a private D-Bus session bus with an
# unlocked gnome-keyring, Qt on the offscreen platform, and HOME/XDG folders pointed at a
# temporary directory so no test can touch the developer's own files.
#
#   scripts/run-tests.sh [BUILD_DIR [CTEST_ARGUMENTS...]]
#
# Runs as many tests at once as there are processors this script may use, or
# CTEST_PARALLEL of them (e.g. `CTEST_PARALLEL=4 taskset -c 0 scripts/run-tests.sh build`
# to check the suite on one busy core). Further arguments go to ctest (e.g. -R Clipboard).
set -euo pipefail

BUILD_DIR="${1:-build}"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
shift || true

if [ -z "${TAVREL_TEST_INNER:-}" ]; then
  SANDBOX="$(mktemp -d /tmp/tavrel-tests-XXXXXX)"
  trap 'rm -rf "$SANDBOX"' EXIT
  mkdir -p "$SANDBOX/home" "$SANDBOX/data" "$SANDBOX/config" "$SANDBOX/cache" "$SANDBOX/runtime"
  chmod 700 "$SANDBOX/runtime"
  export HOME="$SANDBOX/home" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
         XDG_CACHE_HOME="$SANDBOX/cache" XDG_RUNTIME_DIR="$SANDBOX/runtime"
  export QT_QPA_PLATFORM=offscreen TAVREL_TEST_INNER=1
  exec dbus-run-session -- "$0" "$BUILD_DIR" "$@"
fi

# Inside the session bus: start and unlock a keyring for the Secret Service tests.
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'tavrel-test-keyring\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
fi

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 -j "${CTEST_PARALLEL:-$(nproc)}" "$@"
