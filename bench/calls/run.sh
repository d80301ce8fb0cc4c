#!/usr/bin/env bash
# The settings-file cost of one call, on disk: one scripted call that enters a number
# and leaves a 20 s message (as calls_bench runs it), under strace, counting the
# syncs and renames the whole call makes (its level processing included); then
# calls_bench's rate with the data folder on disk against the same in memory.
# Usage: bench/calls/run.sh BUILD_DIR (configured with -DTAV_BUILD_BENCH=ON)
set -euo pipefail
build="${1:?build folder}"
tavctl="$build/app/tavctl"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data="$work/data"
mkdir -p "$data/System Prompts" "$data/MailBoxes" "$data/OGMs" "$data/Logs"
tone() { sox -n -r 8000 -c 1 -b 16 "$1" synth "$2" sine "$3" vol 0.3; }
for p in GoodBye InvalidOption InvalidNumber RecordTone LeaveMessage; do tone "$data/System Prompts/$p.wav" 0.5 440; done
printf '[line0]\nuse=true\ndevice=0\nname=Line 1\n' >"$data/settings.ini"
tone "$data/OGMs/Default Answering Message.wav" 2 300
printf '[ivr]\nwait=3\npress1=go\npress1go=Account\n' >"$data/OGMs/Default Answering Message.ini"
tone "$data/OGMs/Account.wav" 1.5 320
printf '[ivr]\ntype=enternumber\nvarname=account\nmaxdigits=6\nwait=5\npress#=mailbox\npress#mbx=Default\npress#mbxmessage=false\n' \
  >"$data/OGMs/Account.ini"
printf '[mbx]\nmsgno=0\n' >"$data/MailBoxes/Default.mbx"
sox -n -r 8000 -c 1 -b 16 "$work/voice.wav" synth 20 sine 500 vol 0.3 tremolo 0.7 90
printf 'wait 19\nkey 1\nwait 2\nkey 1\nkey 2\nkey 3\nkey 4\nkey #\nwait 1\nsay %s\nwait 21\nhangup\n' "$work/voice.wav" >"$work/call.txt"

call() { "$tavctl" --data "$data" call --caller 5551234 --name Bench "$work/call.txt"; }
call >/dev/null  # the first call creates the files every later call finds
strace -f -c -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$work/call.strace" "$tavctl" --data "$data" \
  call --caller 5551234 --name Bench "$work/call.txt" >"$work/transcript.txt"
grep -q '^[0-9.]* message ' "$work/transcript.txt" || { cat "$work/transcript.txt"; echo "the call left no message" >&2; exit 1; }
count() { awk -v s="$1" '$NF == s {print $4; f = 1} END {if (!f) print 0}' "$work/call.strace"; }
renames=$(( $(count rename) + $(count renameat) + $(count renameat2) ))
printf 'one call leaving a message, on disk: %s fsync (target <= 8), %s fdatasync, %s renames\n' \
  "$(count fsync)" "$(count fdatasync)" "$renames"
# Which of them the call's own thread (the loop, whose id is the process's) waits for;
# the rest run on the level queue's, the background sync and the deferred writes' thread.
strace -f -e trace=fsync,fdatasync -o "$work/call.trace" "$tavctl" --data "$data" \
  call --caller 5551234 --name Bench "$work/call.txt" >/dev/null
main=$(awk '/sync\(/ {n[$1]++} {if (!p || $1 < p) p = $1} END {print n[p] + 0}' "$work/call.trace")
all=$(grep -c 'sync(' "$work/call.trace" || true)
printf 'syncs the call itself waits for: %s of %s\n' "$main" "$all"

"$build/bench/calls/calls_bench" --benchmark_format=csv 2>/dev/null >"$work/calls.csv" || true
awk -F, 'NR == 1 {for (i = 1; i <= NF; ++i) if ($i ~ /calls_per_s/) c = i; next}
         /memory/ {m = $c} /disk/ {d = $c}
         END {if (m > 0) printf "calls_bench: %.1f calls/s in memory, %.1f on disk, %.2fx (target >= 0.6)\n", m, d, d / m}' \
  "$work/calls.csv"
