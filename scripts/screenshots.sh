#!/usr/bin/env bash
# Screenshots of the desktop program for the manual and for review: the main window
# (on, off, playing, after a second start), the tray menu (drawn alone, and open beside
# its icon in a real tray, with the icon's tip and on/off pictures), About, the close question,
# the no-lines box, the call test simulator, the call log viewer, the mailbox
# properties, the settings pages and their dialogs, the line and SIP account dialogs,
# the OGM editor, the IVR save and download dialogs, the speech dialog and the audio
# dialogs, as PNG files in build/screenshots/ (or
# $1). Runs the program on a private Xvfb through the whole-window tests and the
# dialogs offscreen through their tests; needs a build (scripts/build.sh) and the
# test tools of scripts/install-deps.sh.
#
# Then the manual's pictures (help/images/) are made again from them, shrunk to few
# colours so that the repository stays small; commit them when they changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAV_BUILD_DIR:-$root/build}"
shots="${1:-$build/screenshots}"
mkdir -p "$shots"
bash "$root/tests/ui/main_window_test.sh" "$build/app/tavlorn" "$shots" "$build/app/default-data" "$build/app/tavctl"
bash "$root/tests/ui/main_window_session_test.sh" "$build/app/tavlorn" "$shots" "$build/app/default-data"
bash "$root/tests/ui/tray_window_test.sh" "$build/app/tavlorn" "$shots" "$build/app/default-data"
bash "$root/tests/ui/audio_window_test.sh" "$build/ui/tavlorn-audio" "$shots"
# Drawn offscreen by the dialogs' tests (the tray menu alone, for the manual).
export TAV_SCREENSHOTS="$shots" QT_QPA_PLATFORM=offscreen
"$build/tests/ui/ui_main_window_test" trayMenuFollowsTheSwitch >/dev/null
"$build/tests/ui/ui_ogm_editor_test" screenshots >/dev/null
"$build/tests/ui/ui_settings_test" >/dev/null
"$build/tests/ui/ui_devices_test" >/dev/null
"$build/tests/ui/ui_settings_pages_test" >/dev/null
"$build/tests/ui/ui_ivr_dialogs_test" >/dev/null
"$build/tests/ui/ui_speech_test" synthesisWritesThePromptFormatWithThePreferredVoice >/dev/null
ls "$shots"/*.png

# The manual's pictures: the screenshot, and the widest it is shown at in the pages.
images="$root/help/images"
mkdir -p "$images"
while read -r name width; do
  # The settings sheet's test keeps its pictures in the build's folder.
  src="$shots/$name.png"; [ -f "$src" ] || src="$build/screenshots/$name.png"
  [ -f "$src" ] || { echo "no $name.png: the manual keeps its old picture"; continue; }
  convert "$src" -resize "${width}x>" -strip -colors 48 -define png:compression-level=9 "PNG8:$images/$name.png"
done <<'LIST'
main-window 480
tray-menu 200
confirm-stop 420
no-lines 500
play-control 480
simulator 480
call-logs 480
settings-general 480
settings-transfer-record 480
settings-devices 480
end-of-call-tone-settings 360
settings-autohours 480
settings-prompts 480
select-wave-file-format 380
line-properties 320
sip-accounts 600
mailbox-properties 480
ogm-list 480
ogm-message 480
ogm-key-response 480
ogm-date-time-cid 480
ogm-advanced 480
record-control 480
synthesize-speech 460
settings-advanced-email 480
ivr-save 480
ivr-save-advanced 480
ivr-remote-download 460
LIST
du -sh "$images"
