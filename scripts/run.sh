#!/usr/bin/env bash
# Runs Tavlorn on its default data folder: installs what is missing, builds, then
# shows the settings that a new installation answers calls with.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${TAV_BUILD_DIR:-$root/build}"
data="${TAV_DATA:-$root/build/demo-data}"
bash "$root/scripts/demo.sh" "$build/app/tavctl" "$data"
