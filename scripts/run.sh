#!/usr/bin/env bash
# Installs what is missing, builds, and runs the burner on the demo station: a directory with
# two simulated cameras, a sample image and a serial-number file, prepared when absent and
# kept between runs (its serial numbers advance, its cameras keep what was burned).
# With a display the burner's dialog opens there; without one, one camera is burned headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${LUMICARVE_BUILD_DIR:-build}
# The build's progress in one line; its warnings and errors in full.
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --parallel "$(nproc)" 2>&1 | scripts/build-progress.sh
station=${LUMICARVE_DEMO_STATION:-$build/demo-station}
"$build/app/quillmark-demo" prepare "$station"
station=$(cd "$station" && pwd)
export LUMICARVE_STATION=$station
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Quillmark on the demo station $station: press Start to burn the selected camera."
  exec "$build/app/quillmark"
fi
status=0
if "$build/tools/lumicarve" help 2>/dev/null | grep -qE '^ +burn '; then
  "$build/tools/lumicarve" burn --station "$station" || status=$?
else
  "$build/app/quillmark-demo" burn "$station" || status=$?
fi
echo "Next serial number in $station/serial number.txt: $(sed -n 2p "$station/serial number.txt" | tr -d '\r')"
exit $status
