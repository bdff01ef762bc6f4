#!/usr/bin/env bash
# Builds the emulation runtime, the program's libraries and the thread tests
# with ThreadSanitizer in a folder of their own (build-tsan, or
# TESSAN_TSAN_BUILD_DIR) and runs them; any report fails the run.
# TESSAN_STRESS_SECONDS sets how long the program's threads run together (5).
# Then the program as assembled is driven through a random session under a
# virtual X server, with SDL's silent sound device calling back from its own
# thread (SDL_AUDIODRIVER names another): the profiler recording, looked
# through and closed while it records, the console's runs and stops, the BASIC
# window, builds with Watch and runs from memory and disk, model switches and
# state loads, alongside the machine's thread, the drive panels' workers and
# the build's. TESSAN_SESSION_SECONDS sets how long (120) and
# TESSAN_SESSION_SEED its seed (a new one each run unless given; printed).
# Reports from inside the system's OpenGL, X and SDL libraries are left out by
# library (scripts/tsan-suppressions.txt); none of ours is.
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
cmake --build "$build_dir" -j "$jobs" --target "${tests[@]}" app_main_session_test
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
export TESSAN_STRESS_SECONDS=${TESSAN_STRESS_SECONDS:-5}
for test in "${tests[@]}"; do
  echo "== $test"
  "$build_dir/tests/$test" --gtest_brief=1
done
export LIBGL_ALWAYS_SOFTWARE=1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export TESSAN_SCREENSHOT_DIR="$PWD/$build_dir/tests/screenshots"
export TESSAN_SESSION_SECONDS=${TESSAN_SESSION_SECONDS:-120}
export TESSAN_SESSION_SEED=${TESSAN_SESSION_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "== random session of the program as assembled for ${TESSAN_SESSION_SECONDS} s, seed ${TESSAN_SESSION_SEED}"
(cd "$build_dir/tests" && xvfb-run -a -s "-screen 0 1920x1080x24" ./app_main_session_test --gtest_brief=1 \
   --gtest_filter='Session.ARandom*:Session.TheProfilerClosedByItsButton*')
echo "ThreadSanitizer: no reports"
