#!/usr/bin/env bash
# Installs what Quillet needs, builds it, makes the sample backup and starts it
# with the sample open. It always builds into build/ in the checkout (a
# build already there is brought up to date, not made again).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
echo "Building Quillet in $ROOT/build"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF
SAMPLE="$ROOT/sample/sample-backup.db"
if [ ! -f "$SAMPLE" ]; then
  mkdir -p "$ROOT/sample"
  "$ROOT/build/tools/quillet-samplegen" "$SAMPLE"
fi
echo "Sample backup: $SAMPLE"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to show Quillet on."
  echo "Run it under a virtual display instead:"
  echo "  xvfb-run -a $ROOT/build/quillet $SAMPLE"
  exit 0
fi
exec "$ROOT/build/quillet" "$SAMPLE"
