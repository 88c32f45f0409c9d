#!/usr/bin/env bash
# Installs what is missing, builds, and runs the burner.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${LUMICARVE_BUILD_DIR:-build}/app/quillmark" "$@"
