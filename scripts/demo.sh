#!/usr/bin/env bash
# demo.sh TAVCTL DATA: makes DATA a data folder with its subfolders, gives settings.ini
# the settings a new installation answers calls with (keys already set are kept),
# and prints them back through tavctl.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: demo.sh TAVCTL DATA" >&2
  exit 2
fi
tavctl="$1"
data="$2"
if [ ! -x "$tavctl" ]; then
  echo "demo.sh: $tavctl is not an executable tavctl" >&2
  exit 2
fi
mkdir -p "$data" "$data/System Prompts" "$data/MailBoxes" "$data/OGMs" "$data/Logs"
# tavctl reads only a folder that has a settings file (or an OGM).
[ -e "$data/settings.ini" ] || : >"$data/settings.ini"

ctl() { "$tavctl" --data "$data" "$@"; }

# SECTION KEY TYPE DEFAULT: written only when the key is missing, so the owner's
# changes survive another run.
settings=(
  "settings ogm text Default Answering Message"
  "settings nrings int 3"
  "settings tollsaver bool false"
  "settings maxrectime timepos 300000"
  "settings recthres db -20"
  "state on bool true"
  "autohours weekdayopen tod 32400"
  "autohours weekdayclose tod 61200"
)
missing="--tavlorn-demo-missing--"
written=0
for row in "${settings[@]}"; do
  read -r section key type value <<<"$row"
  if [ "$(ctl ini get settings.ini "$section" "$key" --default "$missing")" = "$missing" ]; then
    ctl ini set settings.ini "$section" "$key" "$value" --type "$type"
    written=$((written + 1))
  fi
done

echo "Tavlorn data folder: $data"
echo "settings.ini: $written settings written now, $(( ${#settings[@]} - written )) already set"
for row in "${settings[@]}"; do
  read -r section key type _ <<<"$row"
  value="$(ctl ini get settings.ini "$section" "$key" --type "$type")"
  text="$(ctl ini get settings.ini "$section" "$key")"
  if [ "$type" = text ]; then
    printf '  [%s] %-13s %s\n' "$section" "$key" "$value"
  else
    printf '  [%s] %-13s %s (%s, text "%s")\n' "$section" "$key" "$value" "$type" "$text"
  fi
done
