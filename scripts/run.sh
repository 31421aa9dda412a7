#!/usr/bin/env bash
# Installs what Quillet needs, builds it, makes the sample backup and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF
SAMPLE="$ROOT/sample/sample-backup.db"
if [ ! -f "$SAMPLE" ]; then
  mkdir -p "$ROOT/sample"
  "$ROOT/build/tools/quillet-samplegen" "$SAMPLE"
fi
echo "Sample backup: $SAMPLE (open it with File > Import)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to show Quillet on."
  echo "Run it under a virtual display instead:"
  echo "  xvfb-run -a $ROOT/build/quillet"
  exit 0
fi
exec "$ROOT/build/quillet"
