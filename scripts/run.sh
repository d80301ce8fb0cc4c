#!/usr/bin/env bash
# Runs Tavlorn on its data folder: installs what is missing, builds the two programs,
# then starts tavlorn: with its main window when a display is there ($DISPLAY or
# $WAYLAND_DISPLAY), without one otherwise. The folder is the one tavlorn and tavctl use
# without --data (the registered folders, else $XDG_DATA_HOME/tavlorn/, that is
# ~/.local/share/tavlorn/), so `tavctl` and `tavlorn --service on` find the same data
# later. A new data folder gets the default greeting, the "Default" mailbox and the
# prompts; tavlorn then answers SIP calls on 127.0.0.1:5060 until Ctrl+C (or SIGTERM)
# ends it in order.
#   TAV_DATA      another data folder for this run (passed as --data)
#   TAV_BUILD_DIR the build folder (default: build)
#   TAV_SKIP_BUILD=1 run what is built, without installing or building first
# Further arguments go to tavlorn (for example --verbose). The settings demo of
# earlier versions is still there: scripts/demo.sh TAVCTL DATA.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAV_BUILD_DIR:-$root/build}"
if [ "${TAV_SKIP_BUILD:-}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  # Only what this run needs; the test suite is built by scripts/test.sh.
  cmake --build "$build" --parallel "$(nproc)" --target tavlorn tavctl
fi
data_args=()
if [ -n "${TAV_DATA:-}" ]; then
  mkdir -p "$TAV_DATA"
  data_args=(--data "$(cd "$TAV_DATA" && pwd)")
fi
data="$("$build/app/tavctl" "${data_args[@]}" folders | sed -n 's/^data //p')"
echo "Tavlorn: data folder $data; call sip:tavlorn@127.0.0.1:5060; Ctrl+C stops it."
mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then mode=(--headless); fi
exec "$build/app/tavlorn" "${mode[@]}" "${data_args[@]}" "$@"
