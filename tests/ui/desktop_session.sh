# Sourced by the whole-window tests: skips (77) when a tool is missing, makes the
# private folder D (removed at exit with every process in PIDS), a private runtime
# folder and HOME, and starts Xvfb on a free display.
# Usage: desktop_session_start PREFIX
desktop_session_start() {
  local tool
  for tool in Xvfb dbus-run-session xdotool import sox; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: pyatspi is not installed"; exit 77; }
  mkdir -p "$SHOTS"
  D=$(mktemp -d -t "$1.XXXX")
  PIDS=()
  trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$D"' EXIT
  mkdir -m 700 "$D/run"
  export XDG_RUNTIME_DIR=$D/run HOME=$D XDG_CONFIG_HOME=$D/config XDG_DATA_HOME=$D/share
  # -noreset: by default the server resets when its last client leaves, and a client
  # that connects during the reset is refused. The accessibility bus launcher touches
  # the display and leaves just before the program starts, so without it about one
  # start in five failed with "could not connect to display".
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$D/dpy" 2>"$D/xvfb.log" & PIDS+=($!)
  local _
  for _ in $(seq 200); do [ -s "$D/dpy" ] && break; sleep 0.05; done
  [ -s "$D/dpy" ] || { echo "FAIL: Xvfb did not start"; cat "$D/xvfb.log"; exit 1; }
  export DISPLAY=:$(cat "$D/dpy") QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}

# Starts openbox and waits until it manages windows (a window mapped before that
# never is). Skips (77) when openbox is missing.
desktop_session_openbox() {
  command -v openbox >/dev/null || { echo "SKIP: openbox is not installed"; exit 77; }
  # Its startup command runs once it manages windows; its check window comes earlier.
  openbox --sm-disable --startup "touch $D/wm-ready" >"$D/openbox.log" 2>&1 & PIDS+=($!)
  local _
  for _ in $(seq 200); do [ -e "$D/wm-ready" ] && return; sleep 0.05; done
  echo "FAIL: openbox did not start"; cat "$D/openbox.log"; exit 1
}

# Runs the driver script (in this folder) with its arguments on a private D-Bus session
# with accessibility on, for at most the given seconds; its exit status goes into rc,
# the bus's messages into $D/dbus.log.
# Usage: desktop_session_drive SECONDS DRIVER ARGS...
desktop_session_drive() {
  local seconds=$1 driver=$2
  shift 2
  set +e
  # The driver's errors join its output; only the bus's own go to the log.
  dbus-run-session -- bash -c 'exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    timeout "$0" /usr/bin/python3 "$@" 2>&1' "$seconds" "$HERE/$driver" "$@" 2>"$D/dbus.log"
  rc=$?
  set -e
}
