#!/usr/bin/env bash
# Measures the program as it ships under a virtual X server with Mesa's
# software renderer and prints its figures: the time to the first picture
# (the median of five starts), the CPU and frames of a still workbench (the
# machine off, then paused with its drive motor on), the interface thread's
# CPU per frame while DOS 3.3 initialises a disk and saves a long program, and
# while a 32 MB SmartPort volume goes in and is written to.
# Arguments choose scenarios: startup still write smartport (all by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TESSAN_BUILD_DIR:-build}
cmake --build "$build_dir" --target workbench_figures >/dev/null
figures="$build_dir/bench/workbench_figures"
export LIBGL_ALWAYS_SOFTWARE=1
scenarios=("$@")
[ ${#scenarios[@]} -eq 0 ] && scenarios=(startup still write smartport)

# Inside the virtual display, so that its own start is not counted.
run() {
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    sh -c 'TESSAN_FIGURES_LAUNCHED=$(date +%s.%N) exec "$0" "$1"' "$figures" "$1" 2>/dev/null
}

for scenario in "${scenarios[@]}"; do
  if [ "$scenario" = startup ]; then
    runs=$(for i in 1 2 3 4 5; do run startup; done)
    echo "$runs" | grep 'ms:' | cut -d: -f1 | sort -u | while read -r name; do
      median=$(echo "$runs" | grep -F "$name:" | cut -d: -f2 | sort -n | sed -n 3p)
      echo "$name (median of 5):$median"
    done
  else
    run "$scenario"
  fi
done
