#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir=${TESSAN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)"
if [ -x "$build_dir/app/tessan" ]; then
  exec "$build_dir/app/tessan" "$@"
fi
echo "The emulator core and its tests are built; the desktop program itself is not part of this build yet."
