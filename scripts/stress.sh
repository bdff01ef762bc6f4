#!/usr/bin/env bash
# Builds everything and runs the whole suite three times in a row on a busy
# machine: every core kept busy by stress-ng, and three times as many tests
# at once as there are cores. Any failure fails the script. Arguments go to
# CTest (e.g. -LE slow).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir=${TESSAN_BUILD_DIR:-build}
cores=$(nproc)
rounds=${TESSAN_STRESS_ROUNDS:-3}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAN_WERROR=ON
cmake --build "$build_dir" -j "$cores"

stress-ng --cpu "$cores" --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT

started=$SECONDS
for round in $(seq 1 "$rounds"); do
  round_start=$SECONDS
  echo "stress: round $round of $rounds, $((3 * cores)) tests at once beside stress-ng --cpu $cores"
  ctest --test-dir "$build_dir" --output-on-failure -j "$((3 * cores))" "$@"
  echo "stress: round $round passed in $((SECONDS - round_start)) s"
done
echo "stress: $rounds rounds passed in $((SECONDS - started)) s"
