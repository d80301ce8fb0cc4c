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

echo "input: 10 minutes of 44.1 kHz stereo (noise and tones)"
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise sine 440 vol 0.5
t_ours=$(best "$tavctl" audio convert "$work/in.wav" "$work/ours.wav")
t_sox=$(best sox "$work/in.wav" -r 8000 -c 1 "$work/sox.wav" remix 1 rate -q)
printf 'convert to 8 kHz mono 16-bit: tavctl %.3f s, sox %.3f s, ratio %.2f (target <= 0.5)\n' \
  "$t_ours" "$t_sox" "$(echo "$t_ours / $t_sox" | bc -l)"

lame --quiet -b 128 "$work/in.wav" "$work/in.mp3"
t_ours=$(best "$tool" decode "$work/in.mp3")
t_mpg=$(best mpg123 -q -w /dev/null "$work/in.mp3")
printf 'MP3 128 kbit/s decode: ours %.3f s, mpg123 %.3f s, speed %.2fx of mpg123 (target >= 0.9)\n' \
  "$t_ours" "$t_mpg" "$(echo "$t_mpg / $t_ours" | bc -l)"

sox -n -r 8000 -c 1 -b 16 "$work/msg.wav" synth 1800 pinknoise vol 0.3 tremolo 0.5 90
t_alc=$(best "$tool" alc "$work/msg.wav")
printf 'level control of a 30-minute 8 kHz message: %.3f s, %.0fx real time (target >= 300)\n' \
  "$t_alc" "$(echo "1800 / $t_alc" | bc -l)"
