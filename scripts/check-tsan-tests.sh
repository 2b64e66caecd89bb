#!/usr/bin/env bash
# Checks that the ThreadSanitizer test executable holds every test that its filter picks
# from the whole suite: it is built only from the files listed in
# TESSELLOR_THREADED_TEST_SOURCES (tests/CMakeLists.txt), and a threaded test added to
# another file would otherwise silently stop running under ThreadSanitizer.
#   scripts/check-tsan-tests.sh <all tests executable> <threaded tests executable> <filter>
set -euo pipefail

# The tests an executable holds that <filter> picks, one Suite.Name per line.
list() {
  "$1" --gtest_list_tests --gtest_filter="$2" |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' | sort
}

all=$(list "$1" "$3")
threaded=$(list "$2" "$3")
if [ -z "$all" ]; then
  echo "check-tsan-tests: no test matches '$3'" >&2
  exit 1
fi
missing=$(comm -23 <(printf '%s\n' "$all") <(printf '%s\n' "$threaded"))
if [ -n "$missing" ]; then
  echo "check-tsan-tests: these tests match the threaded filter but are not in $2; add" >&2
  echo "their files to TESSELLOR_THREADED_TEST_SOURCES in tests/CMakeLists.txt:" >&2
  printf '  %s\n' $missing >&2
  exit 1
fi
echo "ThreadSanitizer: $(printf '%s\n' "$all" | wc -l) tests match the threaded filter, all built"
