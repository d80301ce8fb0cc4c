#!/usr/bin/env bash
# Screenshots of the desktop program for the manual and for review: the main window
# (on, off, playing), the tray menu, About, the close question, the call test simulator, the call
# log viewer, the mailbox properties and the audio dialogs, as PNG files in
# build/screenshots/ (or $1). Runs the program on a private Xvfb through the
# whole-window tests; needs a build (scripts/build.sh) and the test tools of
# scripts/install-deps.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAV_BUILD_DIR:-$root/build}"
shots="${1:-$build/screenshots}"
mkdir -p "$shots"
bash "$root/tests/ui/main_window_test.sh" "$build/app/tavlorn" "$shots" "$build/app/default-data" "$build/app/tavctl"
bash "$root/tests/ui/audio_window_test.sh" "$build/ui/tavlorn-audio" "$shots"
# The tray menu (Xvfb has no tray to click): drawn offscreen by the window's test.
TAV_SCREENSHOTS="$shots" QT_QPA_PLATFORM=offscreen "$build/tests/ui/ui_main_window_test" trayMenuFollowsTheSwitch >/dev/null
ls "$shots"/*.png
