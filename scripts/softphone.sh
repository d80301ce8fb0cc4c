#!/usr/bin/env bash
# Calls the running Tavlorn from a throw-away baresip softphone and leaves a message.
# Makes a baresip configuration in a temporary folder (no sound card needed: the
# "microphone" is a WAV file, what the phone hears is written beside it), dials, waits
# through the rings and the greeting as a caller would, speaks, and hangs up.
#
#   scripts/softphone.sh [--say TEXT | --mic FILE.wav] [--keep] [URI]
#
#   URI      what to call (default sip:tavlorn@127.0.0.1:5060)
#   --say    the words to leave (spoken with espeak-ng; default a short test message)
#   --mic    a WAV file to play as the caller's voice instead (converted to 8000 Hz)
#   --keep   keep the temporary folder (its dump-*-dec.wav is what the phone heard)
#
# How long the caller waits before speaking comes from a scripted call on a copy of
# the data folder (tavctl call), so it matches the rings, greeting and tone of this
# installation. TAV_DATA and TAV_BUILD_DIR are taken as scripts/run.sh takes them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAV_BUILD_DIR:-$root/build}"
tavctl="$build/app/tavctl"
uri="sip:tavlorn@127.0.0.1:5060"
text="Hello, this is a test call from the softphone script. Please call me back."
mic=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --say) text="$2"; shift 2 ;;
    --mic) mic="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "softphone.sh: unknown option '$1'" >&2; exit 2 ;;
    *) uri="$1"; shift ;;
  esac
done
for tool in baresip sox "$tavctl"; do
  command -v "$tool" >/dev/null || { echo "softphone.sh: $tool is missing (bash scripts/run.sh installs and builds everything)" >&2; exit 2; }
done
data_args=()
[ -n "${TAV_DATA:-}" ] && data_args=(--data "$(cd "$TAV_DATA" && pwd)")
data="$("$tavctl" "${data_args[@]}" folders | sed -n 's/^data //p')"

dir="$(mktemp -d "${TMPDIR:-/tmp}/tavlorn-softphone.XXXXXX")"
cleanup() { [ "$keep" = 1 ] && echo "softphone.sh: kept $dir" || rm -rf "$dir"; }
trap cleanup EXIT

# The caller's voice, as baresip's file source wants it: 16-bit mono 8000 Hz.
if [ -n "$mic" ]; then
  sox "$mic" -r 8000 -c 1 -b 16 "$dir/voice.wav"
else
  "$tavctl" say "$text" "$dir/voice.wav" >/dev/null
fi

# When the recording starts on this data: a scripted call on a copy of the folder,
# so the owner's own data (logs, message numbers) is left alone.
mkdir -p "$dir/data/MailBoxes"
cp -r "$data/settings.ini" "$data/OGMs" "$data/System Prompts" "$dir/data/" 2>/dev/null || true
cp "$data"/MailBoxes/*.mbx "$dir/data/MailBoxes/" 2>/dev/null || true
transcript="$(printf 'wait 120\nhangup\n' | "$tavctl" --data "$dir/data" call --caller softphone -)"
answered_at="$(sed -n 's/^\([0-9.]*\) state Answered$/\1/p' <<<"$transcript" | head -1)"
record_at="$(sed -n 's/^\([0-9.]*\) state RecordingMessage$/\1/p' <<<"$transcript" | head -1)"
if [ -z "$answered_at" ] || [ -z "$record_at" ]; then
  echo "softphone.sh: a call to this data never reaches a recording (see tavctl call); dialling anyway" >&2
  answered_at=0 record_at=15
fi
# The phone's voice starts when the call is answered; speak a second after the tone.
pad="$(awk -v a="$answered_at" -v r="$record_at" 'BEGIN { printf "%.1f", r - a + 1 }')"
sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 "$pad"
sox "$dir/silence.wav" "$dir/voice.wav" "$dir/mic.wav" pad 0 7
seconds="$(awk -v a="$answered_at" -v t="$pad" -v d="$(soxi -D "$dir/voice.wav")" 'BEGIN { printf "%d", a + t + d + 9 }')"

port=$((20000 + RANDOM % 10000))
cat > "$dir/config" <<CONF
sip_listen 127.0.0.1:$port
net_interface 127.0.0.1
dns_server 127.0.0.1:53
audio_source aufile,$dir/mic.wav
audio_player aubridge,nil
audio_alert aubridge,nil
ausrc_srate 8000
auplay_srate 8000
rtp_ports $((port + 2))-$((port + 100))
module_path /usr/lib/baresip/modules
module g711.so
module aufile.so
module aubridge.so
module sndfile.so
module_tmp account.so
module_app menu.so
snd_path $dir
CONF
echo "<sip:softphone@127.0.0.1:$port>;regint=0;audio_codecs=PCMU,PCMA" > "$dir/accounts"

echo "softphone.sh: calling $uri; speaking after ${pad} s, hanging up after ${seconds} s (data folder $data)"
timeout $((seconds + 10)) baresip -f "$dir" -t "$seconds" -e "/dial $uri" </dev/null >"$dir/baresip.log" 2>&1 || true
if grep -q "Call established" "$dir/baresip.log"; then
  echo "softphone.sh: the call was answered; see the message with: $tavctl ${data_args[*]} messages"
else
  echo "softphone.sh: the call was not answered (is tavlorn running? see $dir/baresip.log with --keep)" >&2
  exit 1
fi
