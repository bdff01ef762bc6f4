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
  libsdl2-dev
  libgl-dev
  libgl1-mesa-dri
  libpng-dev
  nlohmann-json3-dev
  fonts-dejavu-core
  xvfb
  xauth
  cc65
  # The desktop entry, the file types and opening files and editors: the
  # install test checks them with the desktop's own tools.
  desktop-file-utils
  xdg-utils
  shared-mime-info
  libfile-mimeinfo-perl
  # The Debian package takes its dependencies from the built program
  # (dpkg-shlibdeps, which CPack finds the program's files for with `file`).
  dpkg-dev
  file
  # Debian's own checks of the package.
  lintian
  # The stress run keeps every core busy with it.
  stress-ng
  # The sanitizer script's session and the program's window-manager tests
  # run under a window manager, as the program does on a desktop.
  openbox
  x11-utils
  # A paste tool typing through the X server, for the program's keyboard test
  # under the window manager.
  xdotool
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

# Dear ImGui (docking branch) is read in place from ../shared/imgui-docking
# (TESSAN_IMGUI_DIR chooses another folder).
imgui_dir=${TESSAN_IMGUI_DIR:-$(dirname "$0")/../../shared/imgui-docking}
if [ ! -f "$imgui_dir/imgui.h" ]; then
  echo "setup: no Dear ImGui source at $imgui_dir (set TESSAN_IMGUI_DIR)" >&2
  exit 1
fi
