#!/bin/bash
# Whole-window test of the audio dialogs: tavlorn-audio on a private Xvfb and D-Bus
# session, driven through the accessibility tree as a screen reader user would, with a
# screenshot of each dialog in OUTDIR. Exits 77 (skipped) when Xvfb, D-Bus or pyatspi
# are missing. With TAVLORN (and its default data) it also runs the program on the
# desktop loop and stops it with SIGTERM.
# Usage: audio_window_test.sh TAVLORN_AUDIO OUTDIR [TAVLORN DEFAULT_DATA]
set -euo pipefail
APP=$1
SHOTS=$2
TAVLORN=${3:-}
DEFAULT_DATA=${4:-}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/desktop_session.sh"
desktop_session_start tavaudio
sox -n -r 8000 -c 1 -b 16 "$D/tone.wav" synth 10 sine 440 tremolo 2 60 vol 0.7 2>/dev/null
export APP D SHOTS HERE
set +e
dbus-run-session -- bash -c '
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  timeout 120 /usr/bin/python3 "$HERE/audio_window_drive.py" "$APP" "$D" "$SHOTS"' 2>"$D/dbus.log"
rc=$?
if [ $rc -eq 0 ] && [ -n "$TAVLORN" ]; then
  # The program with a display: Qt's loop with ours inside; SIGTERM ends it in order.
  mkdir -p "$D/config"
  echo "; no devices" > "$D/config/telephony.ini"
  TAVLORN_CONFIG_DIR=$D/config TAVLORN_DEFAULT_DATA=$DEFAULT_DATA "$TAVLORN" --data "$D/tdata" >"$D/tavlorn.log" 2>&1 &
  TPID=$!
  for _ in $(seq 200); do grep -q "running on" "$D/tavlorn.log" && break; sleep 0.05; done
  if ! grep -q "desktop loop" "$D/tavlorn.log"; then echo "FAIL: tavlorn did not run on the desktop loop"; rc=1; fi
  sleep 0.5
  kill -TERM $TPID
  wait $TPID; trc=$?
  last=$(cat "$D"/tdata/Logs/* 2>/dev/null | tail -1)
  if [ $trc -ne 0 ] || [[ "$last" != *"Tavlorn Exit"* ]]; then
    echo "FAIL: tavlorn ended with $trc, call log ends with '$last'"; cat "$D/tavlorn.log"; rc=1
  else
    echo "tavlorn on the desktop loop: SIGTERM -> exit 0, call log ends with Tavlorn Exit"
  fi
fi
set -e
if [ $rc -ne 0 ]; then
  echo "--- app log"; cat "$D"/app-*.log 2>/dev/null || true; echo "--- xvfb log"; cat "$D/xvfb.log"
  import -window root "$SHOTS/failure.png" 2>/dev/null || true
fi
exit $rc
