#!/bin/bash
# Whole-window test of the OGM editor: tavlorn on a private Xvfb and D-Bus session,
# driven through the accessibility tree from the main window's OGM menu: a new OGM
# made from the answering one, its key 1 set to "mailbox" on the Key Response page,
# OK; then its properties file is checked and a scripted call (tavctl call) pressing 1
# must take the new route into the mailbox. Screenshots in OUTDIR. Exits 77 (skipped)
# when Xvfb, D-Bus or pyatspi are missing.
# Usage: ogm_editor_test.sh TAVLORN OUTDIR DEFAULT_DATA TAVCTL
set -euo pipefail
TAVLORN=$1
SHOTS=$2
DEFAULT_DATA=$3
TAVCTL=$4
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_session.sh"
desktop_session_start tavogm
mkdir -p "$D/config" "$D/data/MailBoxes" "$D/data/OGMs" "$D/data/System Prompts" "$D/data/Logs"
echo "; no devices" > "$D/config/telephony.ini"
printf '[mbx]\ncallscreen=false\n' > "$D/data/MailBoxes/Default.mbx"
printf '[settings]\nogm=Main\nmbx=Default\n' > "$D/data/settings.ini"
# The answering OGM: key 1 says goodbye, so the new route is told apart.
printf '[ivr]\nwait=5\nplaycomplete=hangup\npress1=goodbye\n' > "$D/data/OGMs/Main.ini"
sox -n -r 8000 -c 1 -b 16 "$D/data/OGMs/Main.wav" synth 1 sine 440 vol 0.5 2>/dev/null
for p in GoodBye LeaveMessage RecordTone; do
  sox -n -r 8000 -c 1 -b 16 "$D/data/System Prompts/$p.wav" synth 0.5 sine 600 vol 0.5 2>/dev/null
done
export TAVLORN_CONFIG_DIR=$D/config TAVLORN_DEFAULT_DATA=$DEFAULT_DATA TAVLORN_VIRTUAL_AUDIO=1
desktop_session_drive 150 ogm_editor_drive.py "$TAVLORN" "$D/data" "$SHOTS"
if [ $rc -ne 0 ]; then
  echo "--- tavlorn log"; cat "$D/tavlorn.log" 2>/dev/null || true
  echo "--- driver errors"; grep -v "^dbus-daemon" "$D/dbus.log" | tail -20 || true
  exit $rc
fi
# The program has ended; the new OGM answers now (the list made it current).
grep -qx 'ogm=OGM 1' "$D/data/settings.ini" || { echo "FAIL: OGM 1 is not the current OGM:"; cat "$D/data/settings.ini"; exit 1; }
printf 'wait 19\nkey 1\nwait 6\nhangup\n' > "$D/call.txt"
"$TAVCTL" --data "$D/data" call --caller 5550123 "$D/call.txt" > "$D/transcript.txt" 2>&1 || {
  echo "FAIL: tavctl call ended with $?"; cat "$D/transcript.txt"; exit 1; }
if ! grep -q ' record MailBoxes/Default ICM' "$D/transcript.txt"; then
  echo "FAIL: key 1 did not record into mailbox Default:"; cat "$D/transcript.txt"; exit 1
fi
echo "tavctl call: key 1 on OGM 1 recorded into mailbox Default"
grep ' record ' "$D/transcript.txt"
echo OK
