#!/usr/bin/env bash
# Start-up and footprint against a softphone's, in one run: `tavctl --help` against
# `baresip -h` (best of 9 wall-clock times), and the resident memory and shared
# libraries of an idle `tavlorn --headless` on a fresh data folder against an idle
# baresip.
# Usage: bench/startup/run.sh BUILD_DIR
set -euo pipefail
build="${1:?build folder}"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

best() {  # best wall-clock milliseconds of 9 runs
  local b=""
  for _ in 1 2 3 4 5 6 7 8 9; do
    local s e t
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    t=$(( (e - s) / 1000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  printf '%d.%03d' $((b / 1000)) $((b % 1000))
}
printf 'tavctl --help %s ms (target <= 20), baresip -h %s ms\n' "$(best "$build/app/tavctl" --help)" "$(best baresip -h)"

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
libs() { awk '$6 ~ /\.so/ {print $6}' "/proc/$1/maps" | sort -u | wc -l; }
mkdir -p "$work/config" "$work/baresip"
TAVLORN_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/config" HOME="$work" \
  "$build/app/tavlorn" --headless --data "$work/data/" >"$work/tavlorn.out" 2>&1 &
pids+=($!)
baresip -f "$work/baresip" >/dev/null 2>&1 </dev/null &
pids+=($!)
sleep 6
printf 'idle: tavlorn %s kB resident, %s shared libraries (target <= 15 MB); baresip %s kB, %s\n' \
  "$(rss "${pids[0]}")" "$(libs "${pids[0]}")" "$(rss "${pids[1]}")" "$(libs "${pids[1]}")"
