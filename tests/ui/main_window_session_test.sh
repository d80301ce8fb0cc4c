#!/bin/bash
# Whole-window test of tavlorn's main window in a desktop session with a window
# manager: a start with /install opens the new-installation page, a second start
# brings the window back in front of another program's, and the session's end
# (SIGTERM) with a dialog open ends the program in order with the messages kept. The
# browser is a stand-in that notes the page it was given. Exits 77 (skipped) when
# Xvfb, D-Bus, pyatspi or openbox are missing.
# Usage: main_window_session_test.sh TAVLORN OUTDIR DEFAULT_DATA
set -euo pipefail
TAVLORN=$1
SHOTS=$2
DEFAULT_DATA=$3
HERE=$(cd "$(dirname "$0")" && pwd)
command -v xmessage >/dev/null || { echo "SKIP: xmessage is not installed"; exit 77; }
source "$HERE/desktop_session.sh"
desktop_session_start tavsession
# The configuration where an owner's is (the no-lines box names it as ~/.config/...).
export XDG_CONFIG_HOME=$D/.config
mkdir -p "$XDG_CONFIG_HOME/tavlorn" "$D/data/MailBoxes" "$D/bin"
echo "; no devices" > "$XDG_CONFIG_HOME/tavlorn/telephony.ini"
printf '[mbx]\ncallscreen=false\n' > "$D/data/MailBoxes/Default.mbx"
sox -n -r 8000 -c 1 -b 16 "$D/data/MailBoxes/Default ICM000001.wav" synth 4 sine 440 vol 0.5 2>/dev/null
printf '[message]\nmailboxname=Default\ndate=12/18/2026\ntime=10:01 AM\ncid=5550101\ncallername=Caller 1\nread=false\n' \
  > "$D/data/MailBoxes/Default ICM000001.ini"
# The desktop's browser: notes each page it is asked to open.
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$D" > "$D/bin/xdg-open"
chmod +x "$D/bin/xdg-open"
export PATH=$D/bin:$PATH
desktop_session_openbox
# Another program's window, for the owner to be working in.
xmessage -buttons '' -geometry 320x80+680+640 -name other "another program" & PIDS+=($!)
export TAVLORN D SHOTS HERE
export TAVLORN_DEFAULT_DATA=$DEFAULT_DATA TAVLORN_VIRTUAL_AUDIO=1
unset TAVLORN_CONFIG_DIR
set +e
dbus-run-session -- bash -c '
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  timeout 150 /usr/bin/python3 "$HERE/main_window_session_drive.py" "$TAVLORN" "$D/data" "$SHOTS" "$D/opened" 2>&1' 2>"$D/dbus.log"
rc=$?
set -e
if [ $rc -ne 0 ]; then
  echo "--- tavlorn log"; cat "$D/tavlorn.log" 2>/dev/null || true
  echo "--- driver errors"; grep -v "^dbus-daemon" "$D/dbus.log" | tail -20 || true
  echo "--- openbox log"; tail -5 "$D/openbox.log" || true
fi
exit $rc
