#!/bin/bash
# Whole-window test of tavlorn's tray icon: the program on a private Xvfb with a window
# manager and a real system tray (trayer), used as an owner would with the mouse: the
# icon's picture and tip, its menu switching answering off and on, Close to Tray hiding
# the window and the icon bringing it back, Exit with its question. Screenshots in
# OUTDIR. Exits 77 (skipped) when Xvfb, D-Bus, pyatspi, openbox or trayer are missing.
# Usage: tray_window_test.sh TAVLORN OUTDIR DEFAULT_DATA
set -euo pipefail
TAVLORN=$1
SHOTS=$2
DEFAULT_DATA=$3
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in trayer xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$HERE/desktop_session.sh"
desktop_session_start tavtray
mkdir -p "$D/config" "$D/data/MailBoxes"
echo "; no devices" > "$D/config/telephony.ini"
printf '[mbx]\ncallscreen=false\n' > "$D/data/MailBoxes/Default.mbx"
desktop_session_openbox
# The tray must be there before the program asks whether there is one.
trayer --edge top --align right --widthtype pixel --width 100 --height 24 >"$D/trayer.log" 2>&1 & PIDS+=($!)
PANEL=$(timeout 10 xdotool search --sync --onlyvisible --name '^panel$' | head -1) || { echo "FAIL: no tray"; cat "$D/trayer.log"; exit 1; }
export TAVLORN_CONFIG_DIR=$D/config TAVLORN_DEFAULT_DATA=$DEFAULT_DATA TAVLORN_VIRTUAL_AUDIO=1
desktop_session_drive 150 tray_window_drive.py "$TAVLORN" "$D/data" "$SHOTS" "$PANEL"
if [ $rc -ne 0 ]; then
  echo "--- tavlorn log"; cat "$D/tavlorn.log" 2>/dev/null || true
  echo "--- driver errors"; grep -v "^dbus-daemon" "$D/dbus.log" | tail -20 || true
  echo "--- panel"; xwininfo -tree -id "$PANEL" || true
fi
exit $rc
