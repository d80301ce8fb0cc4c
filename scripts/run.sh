#!/usr/bin/env bash
# Runs Tavlorn on its default data: installs what is missing, builds, then starts
# tavlorn without a window. A new data folder gets the default greeting, the
# "Default" mailbox and the prompts; tavlorn then answers SIP calls on 127.0.0.1:5060
# until Ctrl+C (or SIGTERM) ends it in order.
#   TAV_DATA      the data folder (default: build/data)
#   TAV_BUILD_DIR the build folder (default: build)
# Further arguments go to tavlorn (for example --verbose). The settings demo of
# earlier versions is still there: scripts/demo.sh TAVCTL DATA.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${TAV_BUILD_DIR:-$root/build}"
data="${TAV_DATA:-$build/data}"
echo "Tavlorn: data folder $data; call sip:tavlorn@127.0.0.1:5060; Ctrl+C stops it."
exec "$build/app/tavlorn" --headless --data "$data" "$@"
