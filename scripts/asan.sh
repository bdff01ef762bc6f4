#!/usr/bin/env bash
# Builds the program and its window tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own (build-asan, or
# TESSAN_ASAN_BUILD_DIR) and drives the program through two long random
# sessions under a virtual X server: the assembled program frame by frame
# (clicks, drags, keys and menu entries over every window, windows closed
# while they record or step, model switches, state saves and loads, builds),
# then the program in its own shell, given the same through SDL events, with
# its windows dragged out into windows of the desktop's own and closed
# there, its CRT renderer and a sound device, under a window manager that
# frames, places and focuses those windows as a desktop does. Then the tests of the program
# as assembled and of its restarts run too. Any report fails the run.
# TESSAN_SESSION_SECONDS sets how long each session runs (600) and
# TESSAN_SESSION_SEED its seed (a new one each run unless given; it is
# printed, so a failing run can be repeated). The sound device is SDL's
# silent one unless SDL_AUDIODRIVER names another.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir=${TESSAN_ASAN_BUILD_DIR:-build-asan}
jobs=${TESSAN_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# GCC's maybe-uninitialized analysis reports the sanitizers' own
# instrumentation inside the standard library's headers. The standard
# library checks every index into its containers, and Dear ImGui keeps its
# own checks (no NDEBUG): an index past a vector's end but inside its
# capacity, or a misused Dear ImGui stack, is no overrun the sanitizer sees.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized -D_GLIBCXX_ASSERTIONS"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAN_WERROR=ON "${launcher[@]}" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
tests=(app_main_session_test app_main_assembly_test)
cmake --build "$build_dir" -j "$jobs" --target tessan "${tests[@]}"

# Leaks are not looked for: the system's OpenGL (software rendering under the
# virtual X server) keeps blocks it never frees, from code the leak checker
# cannot trace a stack through, so they cannot be told apart from ours.
# Freed memory is held back long (3 GB) before it is used again, so that a
# pointer kept for minutes past the free is still seen when it is used.
export ASAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 detect_leaks=0 detect_stack_use_after_return=1 quarantine_size_mb=3072 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 exitcode=67 ${UBSAN_OPTIONS:-}"
export LIBGL_ALWAYS_SOFTWARE=1
export TESSAN_SCREENSHOT_DIR="$PWD/$build_dir/tests/screenshots"
export TESSAN_SESSION_SECONDS=${TESSAN_SESSION_SECONDS:-600}
export TESSAN_SESSION_SEED=${TESSAN_SESSION_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24")
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
echo "== random session for ${TESSAN_SESSION_SECONDS} s, seed ${TESSAN_SESSION_SEED}"
(cd "$build_dir/tests" && "${xvfb[@]}" ./app_main_session_test --gtest_brief=1 --gtest_filter='Session.ARandom*')
echo "== random session in the program's own shell under a window manager for ${TESSAN_SESSION_SECONDS} s, seed ${TESSAN_SESSION_SEED}"
# The window manager is up before the program's first window maps.
(cd "$build_dir/tests" && "${xvfb[@]}" sh -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  ./app_main_session_test --gtest_brief=1 --gtest_filter="ShellSession.ARandom*"
  status=$?
  kill "$wm"
  exit "$status"')
unset TESSAN_SESSION_SECONDS
echo "== the program's restarts"
(cd "$build_dir/tests" && "${xvfb[@]}" ./app_main_session_test --gtest_brief=1 --gtest_filter='-*ARandom*')
echo "== the program as assembled"
(cd "$build_dir/tests" && "${xvfb[@]}" ./app_main_assembly_test --gtest_brief=1)
echo "AddressSanitizer and UndefinedBehaviorSanitizer: no reports"
