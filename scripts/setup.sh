#!/usr/bin/env bash
# Installs the Debian packages the build needs; quiet and quick when all are there.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build ccache pkg-config
  libboost-dev libboost-thread-dev libboost-date-time-dev libboost-filesystem-dev
  libboost-program-options-dev libboost-locale-dev libboost-system-dev
  libexpat1-dev libmosquittopp-dev mosquitto
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libsimdjson-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
