#!/bin/bash
# Whole-window test of the settings sheet: tavlorn on a private Xvfb and D-Bus session,
# the sheet opened from the main window's menu and driven through the accessibility
# tree; screenshots in OUTDIR. Exits 77 (skipped) when Xvfb, D-Bus or pyatspi are
# missing.
# Usage: settings_window_test.sh TAVLORN OUTDIR DEFAULT_DATA
set -euo pipefail
TAVLORN=$1
SHOTS=$2
DEFAULT_DATA=$3
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_session.sh"
desktop_session_start tavsettings
mkdir -p "$D/config" "$D/data/MailBoxes"
echo "; no devices" > "$D/config/telephony.ini"
printf '[mbx]\ncallscreen=false\n' > "$D/data/MailBoxes/Default.mbx"
export TAVLORN D SHOTS HERE
export TAVLORN_CONFIG_DIR=$D/config TAVLORN_DEFAULT_DATA=$DEFAULT_DATA TAVLORN_VIRTUAL_AUDIO=1
set +e
dbus-run-session -- bash -c '
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  timeout 120 /usr/bin/python3 "$HERE/settings_window_drive.py" "$TAVLORN" "$D/data" "$SHOTS" 2>&1' 2>"$D/dbus.log"
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "--- tavlorn log"; cat "$D/tavlorn.log" 2>/dev/null || true; echo "--- driver errors"; grep -v "^dbus-daemon" "$D/dbus.log" | tail -20 || true
fi
exit $rc
