#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer/UBSan and runs every test,
# with a private PostgreSQL server for the engine tests and a short fuzzing run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build-test"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DROWFERRY_SANITIZE=ON -DROWFERRY_BENCH=OFF

pgdir="$(mktemp -d /tmp/rowferry-pg.XXXXXX)"
trap '"$root/scripts/pg-test-server.sh" stop "$pgdir"' EXIT
# Without the server every PostgreSQL test would be skipped and the run look green.
if ! ROWFERRY_PG_CONN="$("$root/scripts/pg-test-server.sh" start "$pgdir")"; then
  echo "test.sh: the PostgreSQL test server did not start, so the PostgreSQL tests cannot run" >&2
  exit 1
fi
export ROWFERRY_PG_CONN
export ROWFERRY_PG_PW_CONN="host=$pgdir user=rowferry_pw dbname=postgres"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
# The ODBC driver manager reads no file of the machine: the ODBC tests write their own.
odbcdir="$(mktemp -d /tmp/rowferry-odbc.XXXXXX)"
trap '"$root/scripts/pg-test-server.sh" stop "$pgdir"; rm -rf "$odbcdir"' EXIT
export ODBCSYSINI="$odbcdir" ODBCINI="$odbcdir/odbc.ini"

# The fuzz targets need clang's libFuzzer; they build apart from the main tree.
fuzz="$root/build-fuzz"
"$root/scripts/build.sh" "$fuzz" -DCMAKE_BUILD_TYPE=Debug -DROWFERRY_FUZZ_ONLY=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
export ROWFERRY_FUZZ_DIR="$fuzz/tests/fuzz"

cd "$build"
ctest --output-on-failure -j2 --timeout 300 | tee "$build/ctest.log"
# A skip is no pass: under CI every test must have run.
ci="${CI:-}"
ci="${ci,,}"
if [ -n "$ci" ] && [ "$ci" != 0 ] && [ "$ci" != false ] && grep -q "tests did not run" "$build/ctest.log"; then
  echo "test.sh: tests were skipped (listed above); under CI=true every test must run" >&2
  exit 1
fi
