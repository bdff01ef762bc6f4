#!/usr/bin/env bash
# Builds the emulation runtime, the program's libraries and the thread tests
# with ThreadSanitizer in a folder of their own (build-tsan, or
# TESSAN_TSAN_BUILD_DIR) and runs them; any report fails the run.
# TESSAN_STRESS_SECONDS sets how long the program's threads run together (5).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir=${TESSAN_TSAN_BUILD_DIR:-build-tsan}
jobs=${TESSAN_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAN_WERROR=ON "${launcher[@]}" \
      -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
tests=(threads_stress_test host_emulation_test host_equalizer_test host_runtime_parts_test)
cmake --build "$build_dir" -j "$jobs" --target "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export TESSAN_STRESS_SECONDS=${TESSAN_STRESS_SECONDS:-5}
for test in "${tests[@]}"; do
  echo "== $test"
  "$build_dir/tests/$test" --gtest_brief=1
done
echo "ThreadSanitizer: no reports"
