#!/usr/bin/env bash
# The main job on a generated demo disk image.
set -euo pipefail
build=${1:-build}
echo "Vantry X demo: nothing to run yet (build in $build)."
