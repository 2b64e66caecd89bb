#!/usr/bin/env bash
# Checks that the ThreadSanitizer tree holds every test that the TSAN_TESTS regex picks
# in the release tree: that tree builds only the test files listed in
# TESSELLOR_THREADED_TEST_SOURCES (tests/CMakeLists.txt), and a threaded test added to
# another file would otherwise silently stop running under ThreadSanitizer.
#   scripts/check-tsan-tests.sh <release tree> <tsan tree> <regex>
set -euo pipefail

list() {
  (cd "$1" && ctest -N -R "$2") | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

release=$(list "$1" "$3")
tsan=$(list "$2" "$3")
missing=$(comm -23 <(printf '%s\n' "$release") <(printf '%s\n' "$tsan"))
if [ -z "$release" ]; then
  echo "check-tsan-tests: no test in $1 matches '$3'" >&2
  exit 1
fi
if [ -n "$missing" ]; then
  echo "check-tsan-tests: these tests match TSAN_TESTS but are not in $2; add their files to" >&2
  echo "TESSELLOR_THREADED_TEST_SOURCES in tests/CMakeLists.txt:" >&2
  printf '  %s\n' $missing >&2
  exit 1
fi
echo "ThreadSanitizer tree: $(printf '%s\n' "$release" | wc -l) tests match TSAN_TESTS, as in the release tree"
