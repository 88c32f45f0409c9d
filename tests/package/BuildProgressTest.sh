#!/usr/bin/env bash
# scripts/run.sh shows a build as its progress: ninja's 289 status lines become a line for
# every tenth of the build, while a failure's command and compiler output stay in full.
# usage: BuildProgressTest.sh SOURCE_DIR
set -euo pipefail
filter=$1/scripts/build-progress.sh
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

out=$(
  {
    for i in $(seq 1 150); do echo "[$i/289] Building CXX object a/CMakeFiles/x.dir/F$i.cpp.o"; done
    echo "FAILED: a/CMakeFiles/x.dir/F151.cpp.o "
    echo "c++ -c F151.cpp"
    echo "F151.cpp:3:1: error: expected ';' before '}' token"
    for i in $(seq 152 289); do echo "[$i/289] Building CXX object a/CMakeFiles/x.dir/F$i.cpp.o"; done
    echo "ninja: build stopped: subcommand failed."
  } | "$filter"
)
echo "$out"
lines=$(wc -l <<<"$out")
[ "$lines" -le 16 ] || fail "the progress took $lines lines"
grep -qx 'Building: 289 of 289 steps' <<<"$out" || fail "the end of the build is not shown"
for text in "FAILED: a/CMakeFiles/x.dir/F151.cpp.o " "c++ -c F151.cpp" \
  "F151.cpp:3:1: error: expected ';' before '}' token" "ninja: build stopped: subcommand failed."; do
  grep -qxF "$text" <<<"$out" || fail "the failure's line is not shown in full: $text"
done
if grep -q 'Building CXX object' <<<"$out"; then fail "ninja's status lines are shown"; fi
echo "the build shows as its progress"
