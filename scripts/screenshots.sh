#!/usr/bin/env bash
# Builds the kit's gallery and renders every component and kit view offscreen into
# build/screenshots/: English, Turkish and Arabic (right to left), at device pixel
# ratio 1 and 2; the application's views over a sample library go to build/screenshots/app/. The glass look is dark only, so there is no light variant.
# Usage: scripts/screenshots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true cmake --build "$BUILD" -j4 --target plimkit-gallery tavrel-app-gallery
OUT="$BUILD/screenshots"
rm -rf "$OUT"
for dpr in 1 2; do
  QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR="$dpr" QT_ENABLE_HIGHDPI_SCALING=1 \
    "$BUILD/tools/plimkit-gallery" "$OUT/dpr$dpr" en tr ar
  QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR="$dpr" QT_ENABLE_HIGHDPI_SCALING=1 \
    "$BUILD/tools/tavrel-app-gallery" "$OUT/app/dpr$dpr" en tr
done
echo "Screenshots in $OUT"
