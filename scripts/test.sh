#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir "${LUMICARVE_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 300
