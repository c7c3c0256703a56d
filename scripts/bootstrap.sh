#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and play.
# Idempotent: installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential g++ clang libclang-rt-dev clang-tidy cmake ninja-build pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libpulse-dev libasound2-dev libsoxr-dev libmpg123-dev libgsm1-dev
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins
  sox ffmpeg python3 procps psmisc time
  pipewire pipewire-bin pipewire-pulse wireplumber libspa-0.2-modules dbus-daemon
  libdbus-1-dev tmux playerctl libglib2.0-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "bootstrap: missing packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
