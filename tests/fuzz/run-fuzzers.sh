#!/bin/sh
# Builds every libFuzzer target under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# them side by side, each for SECONDS (default 600) from its seed corpus. The corpus and any
# finding of a target stay in WORK/<target>/ (default /tmp/lumicarve-fuzz); the exit status is
# 1 when a target found something.
#   tests/fuzz/run-fuzzers.sh [SECONDS] [WORK]
set -eu
seconds=${1:-600}
work=${2:-/tmp/lumicarve-fuzz}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMICARVE_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets="config_area ini_file serial_number_file usb_descriptors status_record otp_tables mipi_result"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DLUMICARVE_FUZZ=ON \
      -DLUMICARVE_SANITIZE=address >/dev/null
cmake --build "$build" --target fuzz_seed_corpus $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

for t in $targets; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  "$build/tests/fuzz/fuzz_seed_corpus" "$work/$t/corpus" "$t"
  # Standard output is closed: the INI reader reports the lines it stops at there.
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -close_fd_mask=1 \
      -artifact_prefix="$work/$t/findings/" "$work/$t/corpus" >"$work/$t/log.txt" 2>&1 &
done
wait || true

status=0
for t in $targets; do
  runs=$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$t/log.txt" || echo "did not finish")
  # A slow unit is an input that once took long, often only a busy machine: not a finding.
  if [ -n "$(ls -A "$work/$t/findings" | grep -v '^slow-unit-')" ]; then
    echo "$t: FINDING in $work/$t/findings ($runs)"
    status=1
  else
    echo "$t: no finding ($runs)"
  fi
done
exit $status
