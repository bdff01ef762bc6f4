#!/bin/bash
# Host instructions per emulated instruction over one run of a machine
# benchmark, counted by callgrind (exact, whatever the load on the machine):
# the count of the run's measuredRun divided by its "emulated_instructions".
#   bench/host_instructions.sh [build folder] [benchmark]
# The benchmark is one of machine_bench's, by default the IIe booting DOS 3.3
# (BM_IIeBootsDos33Master), BM_IIeBootsDos33MasterWoz the same boot off the
# master as a WOZ; BM_IIeDos33ReachesPrompt measures the ten seconds
# after, most of them at the prompt; BM_IIeDos33FiveMinutes five minutes from
# power-on, the boot and then the prompt; BM_IIeDos33SavesEveryFewSeconds/
# WritingBack a DOS 3.3 program saving every few seconds with the drive
# panel's write-back, /MachineAlone the same without it. The IIgs's (BM_IIgs...) are
# iigs_machine_bench's: BM_IIgsSystemDisk35Boot120 boots the system disk from
# the 3.5-inch drive and stays at its desktop, BM_IIgsProDOSIdle waits at
# ProDOS's prompt.
set -euo pipefail
build=${1:-build}
name=${2:-BM_IIeBootsDos33Master}
case $name in
  BM_IIgs*) bench=iigs_machine_bench ;;
  *) bench=machine_bench ;;
esac
out=$(mktemp)
trap 'rm -f "$out" "$out.json"' EXIT
valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredRun*' --callgrind-out-file="$out" \
  "$build/bench/$bench" --benchmark_filter="^$name/" --benchmark_min_time=0 --benchmark_format=json \
  >"$out.json" 2>/dev/null
# The whole annotation is read: leaving early would stop callgrind_annotate
# with a broken pipe, which pipefail takes as a failure.
host=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ && !found { gsub(",", "", $1); print $1; found = 1 }')
emulated=$(awk -F': ' '/"emulated_instructions"/ { gsub(",", "", $2); print $2; exit }' "$out.json")
if [ -z "$host" ] || [ -z "$emulated" ]; then
  why=$(awk -F': ' '/"error_message"/ { gsub(/^"|",?$/, "", $2); print $2; exit }' "$out.json")
  echo "no run of $name measured (${why:-is the test material there?})" >&2
  exit 1
fi
awk -v h="$host" -v e="$emulated" -v n="$name" \
  'BEGIN { printf "%s: %.0f host instructions, %.0f emulated instructions, %.1f per emulated instruction\n", n, h, e, h / e }'
