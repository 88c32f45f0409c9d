#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three times: in the normal
# build, under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer.
# LUMICARVE_TEST_BUILDS chooses the builds (default "plain asan tsan"; "plain" alone is the
# quick run while developing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
for kind in ${LUMICARVE_TEST_BUILDS:-plain asan tsan}; do
  case "$kind" in
    plain)
      dir=build
      args=()
      labels=()
      ;;
    asan | tsan)
      dir=build-$kind
      sanitizer=address
      [ "$kind" = tsan ] && sanitizer=thread
      # Light optimisation and line tables keep the instrumented builds quick to compile.
      args=(-DLUMICARVE_SANITIZE=$sanitizer -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
      # The package test installs the normal build into a Debian root; once is enough.
      labels=(-LE package)
      ;;
    *)
      echo "unknown test build: $kind" >&2
      exit 2
      ;;
  esac
  echo "=== test build: $kind"
  LUMICARVE_BUILD_DIR=$dir scripts/build.sh "${args[@]}"
  ASAN_OPTIONS=verify_asan_link_order=0 \
    LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp" \
    TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1 suppressions=$PWD/tests/sanitizers/tsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600 "${labels[@]}"
done
