#!/bin/bash
# Whole-window test of tavlorn's main window: the program on a private Xvfb and D-Bus
# session with a data folder holding two messages, driven through the accessibility
# tree; screenshots in OUTDIR. Exits 77 (skipped) when Xvfb, D-Bus or pyatspi are
# missing.
# Usage: main_window_test.sh TAVLORN OUTDIR DEFAULT_DATA [TAVCTL]
set -euo pipefail
TAVLORN=$1
SHOTS=$2
DEFAULT_DATA=$3
TAVCTL=${4:-}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_session.sh"
desktop_session_start tavmain
mkdir -p "$D/config" "$D/data/MailBoxes"
echo "; no devices" > "$D/config/telephony.ini"
printf '[mbx]\ncallscreen=false\n' > "$D/data/MailBoxes/Default.mbx"
for n in 1 2; do
  sox -n -r 8000 -c 1 -b 16 "$D/data/MailBoxes/Default ICM00000$n.wav" synth 8 sine 440 vol 0.5 2>/dev/null
  printf '[message]\nmailboxname=Default\ndate=12/18/2026\ntime=10:0%s AM\ncid=555010%s\ncallername=Caller %s\nread=false\n' \
    "$n" "$n" "$n" > "$D/data/MailBoxes/Default ICM00000$n.ini"
done
# An IVR program with a mailbox "Sales", for a second start to hand to the window.
IVR=
REMOTE=
if [ -n "$TAVCTL" ]; then
  mkdir -p "$D/src/MailBoxes" "$D/src/OGMs"
  printf '[settings]\nmbx=Default\n' > "$D/src/settings.ini"
  printf '[mbx]\ncallscreen=false\n' > "$D/src/MailBoxes/Sales.mbx"
  printf '[save]\nfilename=%s\nmbxcount=1\nmbx0=Sales\n' "$D/sales.ivr" > "$D/src/choices.ini"
  "$TAVCTL" --data "$D/src" ivr save --choices "$D/src/choices.ini" >/dev/null && IVR=$D/sales.ivr
  # The program a remote update finds in a network folder: a mailbox "Remote".
  mkdir -p "$D/share"
  printf '[mbx]\ncallscreen=false\n' > "$D/src/MailBoxes/Remote.mbx"
  printf '[save]\nfilename=%s\nmbxcount=1\nmbx0=Remote\n' "$D/share/tav0.ivr" > "$D/src/remote.ini"
  "$TAVCTL" --data "$D/src" ivr save --choices "$D/src/remote.ini" >/dev/null && REMOTE=$D/share/
fi
# What a caller says when tavctl call leaves a message while the window runs.
VOICE=
if [ -n "$TAVCTL" ] && sox -n -r 8000 -c 1 -b 16 "$D/voice.wav" synth 4 sine 440 vol 0.5 2>/dev/null; then VOICE=$D/voice.wav; fi
export TAVLORN D SHOTS HERE IVR REMOTE TAVCTL VOICE
export TAVLORN_CONFIG_DIR=$D/config TAVLORN_DEFAULT_DATA=$DEFAULT_DATA TAVLORN_VIRTUAL_AUDIO=1
# A copy without a window runs first: the desktop start takes over from it.
"$TAVLORN" --headless --data "$D/data" >"$D/headless.log" 2>&1 &
HPID=$!
for _ in $(seq 200); do grep -q "running on" "$D/headless.log" && break; sleep 0.05; done
set +e
dbus-run-session -- bash -c '
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  timeout 150 /usr/bin/python3 "$HERE/main_window_drive.py" "$TAVLORN" "$D/data" "$SHOTS" 2>&1' 2>"$D/dbus.log"
rc=$?
wait $HPID; hrc=$?
set -e
if [ $rc -eq 0 ]; then
  if [ $hrc -ne 0 ] || ! grep -q "takes over" "$D/tavlorn.log"; then
    echo "FAIL: the headless copy ended with $hrc; desktop start said:"; cat "$D/tavlorn.log"; rc=1
  else
    echo "the desktop start took over from the headless copy (which ended with 0)"
  fi
fi
if [ $rc -ne 0 ]; then
  echo "--- tavlorn log"; cat "$D/tavlorn.log" 2>/dev/null || true; echo "--- driver errors"; grep -v "^dbus-daemon" "$D/dbus.log" | tail -20 || true
fi
exit $rc
