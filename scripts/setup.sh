#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Safe to run again: it installs only what is missing and fails loudly on
# anything it cannot install.
set -euo pipefail

packages=(
  build-essential
  cmake
  ninja-build
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  xz-utils
  libsdl2-dev
  libgl-dev
  libgl1-mesa-dri
  libpng-dev
  nlohmann-json3-dev
  fonts-dejavu-core
  xvfb
  xauth
  cc65
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these packages are missing: ${missing[*]}" >&2
      echo "setup: installing them needs root or sudo; run this script as root, or install them by hand" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q || { echo "setup: apt-get update failed" >&2; exit 1; }
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || { echo "setup: could not install ${missing[*]}" >&2; exit 1; }
fi

for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "setup: $package is still missing" >&2
    exit 1
  fi
done
echo "setup: all build dependencies are present"

# Dear ImGui comes as source from Debian's unstable suite, cached outside the
# repository (scripts/fetch-imgui.sh says where).
imgui_dir=$("$(dirname "$0")/fetch-imgui.sh") || { echo "setup: could not fetch the Dear ImGui source" >&2; exit 1; }
echo "setup: Dear ImGui source in $imgui_dir"
