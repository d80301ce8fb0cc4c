#!/usr/bin/env bash
# Side-by-side audio benchmark on the same input in one run: conversion against sox,
# MP3 decoding against mpg123, and the level control in times real time.
# Usage: bench/audio/run.sh BUILD_DIR (configured with -DTAV_BUILD_BENCH=ON)
set -euo pipefail
build="${1:?build folder}"
tavctl="$build/app/tavctl"
tool="$build/bench/audio/tav_audio_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

best() {  # best of 5 wall-clock seconds of a command (the box may be busy)
  local b=""
  for _ in 1 2 3 4 5; do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

echo "input: 10 minutes of 44.1 kHz stereo (noise and tones), on disk in $work"
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise sine 440 vol 0.5
t_ours=$(best "$tavctl" audio convert "$work/in.wav" "$work/ours.wav")
t_soxq=$(best sox "$work/in.wav" -r 8000 -c 1 "$work/sox.wav" remix 1 rate -q)
t_sox=$(best sox "$work/in.wav" -r 8000 -c 1 "$work/sox.wav" remix 1 rate)
printf 'convert to 8 kHz mono 16-bit: tavctl %.3f s, sox rate %.3f s, ratio %.2f (target <= 0.5); sox rate -q %.3f s, ratio %.2f\n' \
  "$t_ours" "$t_sox" "$(echo "$t_ours / $t_sox" | bc -l)" "$t_soxq" "$(echo "$t_ours / $t_soxq" | bc -l)"
# The same path measured with tones: flat to 3.4 kHz (target +-1 dB), aliases of
# tones from 4 kHz on (target at least 70 dB down).
printf '44.1 kHz -> 8 kHz response: %s\n' "$("$tool" band 44100)"

lame --quiet -b 128 "$work/in.wav" "$work/in.mp3"
t_ours=$(best "$tool" decode "$work/in.mp3")
t_mpg=$(best mpg123 -q -w /dev/null "$work/in.mp3")
printf 'MP3 128 kbit/s decode: ours %.3f s, mpg123 %.3f s, speed %.2fx of mpg123 (target >= 0.9)\n' \
  "$t_ours" "$t_mpg" "$(echo "$t_mpg / $t_ours" | bc -l)"
# An import: MP3 to a 44.1 kHz stereo WAV file on disk, the writer's syncs included.
t_ours=$(best "$tavctl" audio convert --rate 44100 --channels 2 "$work/in.mp3" "$work/mp3.wav")
t_mpg=$(best mpg123 -q -w "$work/mpg.wav" "$work/in.mp3")
printf 'MP3 to WAV on disk: tavctl %.3f s, mpg123 %.3f s, %.2fx of its time\n' \
  "$t_ours" "$t_mpg" "$(echo "$t_ours / $t_mpg" | bc -l)"

sox -n -r 8000 -c 1 -b 16 "$work/msg.wav" synth 1800 pinknoise vol 0.3 tremolo 0.5 90
t_alc=$(best "$tool" alc "$work/msg.wav")
printf 'level control of a 30-minute 8 kHz message: %.3f s, %.0fx real time (target >= 300)\n' \
  "$t_alc" "$(echo "1800 / $t_alc" | bc -l)"
# The file-to-file level control as the system runs it on a 10-minute message: system
# calls for reading and writing the audio.
sox -n -r 8000 -c 1 -b 16 "$work/msg10.wav" synth 600 pinknoise vol 0.3 tremolo 0.5 90
if command -v strace >/dev/null; then
  calls=$(strace -f -c -e trace=read,pread64,write,pwrite64 -o "$work/alc.strace" \
    "$tavctl" audio alc "$work/msg10.wav" "$work/alc.wav" >/dev/null 2>&1; \
    awk '$NF ~ /^(read|pread64|write|pwrite64)$/ {n += $4} END {print n+0}' "$work/alc.strace")
  printf 'level control of a 10-minute message file to file: %s read/write system calls (was 60,000)\n' "$calls"
fi
