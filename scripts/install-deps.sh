#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tavlorn need.
# Idempotent: asks apt only for what is missing, and updates its lists at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libmpg123-dev
  libasound2-dev libasound2-plugins alsa-utils libespeak-ng-dev espeak-ng
  sox libsox-fmt-all ffmpeg mpg123 lame locales
  libcurl4-openssl-dev libssl-dev openssl python3-aiosmtpd python3-pyftpdlib python3-openssl msmtp
  libsofia-sip-ua-dev libspandsp-dev baresip-core sip-tester linphone-cli iproute2
  dpkg-dev shared-mime-info desktop-file-utils
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-svg-dev libgl-dev fonts-dejavu-core
  xvfb xauth x11-utils xdotool imagemagick dbus-daemon at-spi2-core python3-pyatspi openbox trayer libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q -o DPkg::Lock::Timeout=600
  $sudo apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
