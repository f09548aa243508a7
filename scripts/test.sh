#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer/UBSan and runs every test,
# with private PostgreSQL and MariaDB servers for the engine tests and a short fuzzing run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

# Every build fails on a warning. The main build also compiles the benchmarks (nothing of
# them runs here).
build="$root/build-test"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DROWFERRY_SANITIZE=ON -DROWFERRY_BENCH=ON \
  -DROWFERRY_WERROR=ON

# The whole tree once more with clang++, built only (its tests are listed when run, not
# after each link). A release build, so that code seen only without assertions is checked,
# but not optimised: clang's warnings come from its front end, and -O2 would double the time.
"$root/scripts/build.sh" "$root/build-clang" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DROWFERRY_TESTS=ON -DROWFERRY_BENCH=ON -DROWFERRY_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST

# Private servers, each in a folder of its own: PostgreSQL with a hot standby of it and a
# transaction-mode pooler in front of it, and MariaDB; the ODBC driver manager reads no
# file of the machine (the ODBC tests write their own into odbcdir).
pgdir="$(mktemp -d /tmp/rowferry-pg.XXXXXX)"
pgstandby="$pgdir-standby"; pgpooler="$pgdir-pooler"
mydir="$(mktemp -d /tmp/rowferry-my.XXXXXX)"; myreadonly="$mydir-ro"
odbcdir="$(mktemp -d /tmp/rowferry-odbc.XXXXXX)"
cleanup() {
  "$root/scripts/pg-test-server.sh" stop "$pgpooler"
  "$root/scripts/pg-test-server.sh" stop "$pgstandby"
  "$root/scripts/pg-test-server.sh" stop "$pgdir"
  "$root/scripts/mariadb-test-server.sh" stop "$mydir"
  "$root/scripts/mariadb-test-server.sh" stop "$myreadonly"
  rm -rf "$odbcdir"
}
trap cleanup EXIT
# Without a server every test of its engine would be skipped and the run look green.
if ! ROWFERRY_PG_CONN="$("$root/scripts/pg-test-server.sh" start "$pgdir")"; then
  echo "test.sh: the PostgreSQL test server did not start, so the PostgreSQL tests cannot run" >&2
  exit 1
fi
export ROWFERRY_PG_CONN
export ROWFERRY_PG_PW_CONN="host=$pgdir user=rowferry_pw dbname=postgres"
if ! ROWFERRY_PG_STANDBY_CONN="$("$root/scripts/pg-test-server.sh" start-standby "$pgdir" "$pgstandby")" ||
   ! ROWFERRY_PG_POOLER_CONN="$("$root/scripts/pg-test-server.sh" start-pooler "$pgdir" "$pgpooler")"; then
  echo "test.sh: the PostgreSQL standby or pooler did not start, so their tests cannot run" >&2
  exit 1
fi
export ROWFERRY_PG_STANDBY_CONN ROWFERRY_PG_POOLER_CONN
if ! ROWFERRY_MARIADB_CONN="$("$root/scripts/mariadb-test-server.sh" start "$mydir")"; then
  echo "test.sh: the MariaDB test server did not start, so the MariaDB tests cannot run" >&2
  exit 1
fi
export ROWFERRY_MARIADB_CONN
# The same server over TCP on the loopback, which offers no TLS.
export ROWFERRY_MARIADB_TCP_CONN="host=127.0.0.1 port=$(cat "$mydir/tcp-port") user=rowferry dbname=rowferry"
# A second one in read-only mode, as a replica is.
if ! ROWFERRY_MARIADB_RO_CONN="$("$root/scripts/mariadb-test-server.sh" start "$myreadonly")" ||
   ! mariadb --no-defaults --socket="$myreadonly/sock" -u rowferry -e "SET GLOBAL read_only = 1"; then
  echo "test.sh: the read-only MariaDB test server did not start, so its tests cannot run" >&2
  exit 1
fi
export ROWFERRY_MARIADB_RO_CONN
export ODBCSYSINI="$odbcdir" ODBCINI="$odbcdir/odbc.ini"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

# The fuzz targets need clang's libFuzzer; they build apart from the main tree.
fuzz="$root/build-fuzz"
"$root/scripts/build.sh" "$fuzz" -DCMAKE_BUILD_TYPE=Debug -DROWFERRY_FUZZ_ONLY=ON -DROWFERRY_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
export ROWFERRY_FUZZ_DIR="$fuzz/tests/fuzz"

# A skip is no pass: under CI every test must have run.
ci="${CI:-}"
ci="${ci,,}"
no_skips() {
  if [ -n "$ci" ] && [ "$ci" != 0 ] && [ "$ci" != false ] && grep -q "tests did not run" "$1"; then
    echo "test.sh: tests were skipped (listed above); under CI=true every test must run" >&2
    exit 1
  fi
}

# ROWFERRY_STRESS=N runs each suite N times at twice the cores' jobs beside a CPU load of
# one busy loop per core, to show that no test fails by chance; any failing run fails.
stress="${ROWFERRY_STRESS:-0}"
run_suite() {
  local jobs runs=1 status=0 run load=()
  jobs="$(nproc)"
  if [ "$stress" -gt 0 ]; then
    jobs=$(($(nproc) * 2)); runs="$stress"
    for _ in $(seq "$(nproc)"); do timeout 3600 sh -c 'while :; do :; done' & load+=($!); done
  fi
  for run in $(seq "$runs"); do
    ctest --output-on-failure -j"$jobs" --timeout 300 | tee "$PWD/ctest.log" || status=1
    no_skips "$PWD/ctest.log"
    if [ "$stress" -gt 0 ]; then
      echo "test.sh: stress run $run of $runs in $PWD: $([ "$status" = 0 ] && echo passed || echo FAILED)"
    fi
    if [ "$status" != 0 ]; then break; fi
  done
  if [ ${#load[@]} -gt 0 ]; then kill "${load[@]}" 2>/dev/null || true; fi
  return "$status"
}

cd "$build"
run_suite

# The data layer's worker threads under ThreadSanitizer: util, data and their tests in a
# build of their own, on the same server. A race report fails its test, and so the run.
tsan="$root/build-tsan"
"$root/scripts/build.sh" "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWFERRY_TSAN=ON -DROWFERRY_BENCH=OFF \
  -DROWFERRY_WERROR=ON
cd "$tsan"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
run_suite

# Last, so that a stray format does not hide what the tests found.
cmake --build "$build" --target format-check
