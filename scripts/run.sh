#!/usr/bin/env bash
# Sets up the machine, builds the program (and only what it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir=${TESSAN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
if cmake --build "$build_dir" --target help | grep -q '^tessan:'; then
  cmake --build "$build_dir" -j "$(nproc)" --target tessan
  exec "$build_dir/app/main/tessan" "$@"
fi
cmake --build "$build_dir" -j "$(nproc)" --target tessan_machine
echo "The emulator core is built; the desktop program itself is not part of this build yet."
