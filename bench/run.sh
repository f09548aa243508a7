#!/usr/bin/env bash
# run.sh [--quick] [--sqlite-rows N,M] [--pg-rows N] [--pg-large-rows N] [--narrow-rows N] [--no-pg]
#        [--no-odbc] [--only op,op] [--pairs N] [--keep] [--mariadb-rows N]
# Builds the benchmark program (Release, no sanitizers) and runs every operation of
# Rowferry beside the sqlite3 shell and psql on generated tables, printing one table
# (also written as Markdown to the run folder as results.md).
#
# Generated data goes to $ROWFERRY_BENCH_DIR (default /tmp/rowferry-bench), never into
# the repository; a SQLite table of each size is generated once and reused. The
# PostgreSQL part runs on a private server started here and stopped at the end; its data
# stays in the data folder, so that a table of the same size is generated once.
#   --quick            100,000 rows for both engines
#   --sqlite-rows L    comma-separated SQLite sizes (default 1000000,10000000)
#   --pg-rows N        PostgreSQL size (default 1000000); --no-pg skips PostgreSQL
#   --pg-large-rows N  PostgreSQL rows of 1 MB pictures for the memory of large rows
#                      (default 256; 0 skips them)
#   --no-odbc          skips the export and import through the ODBC drivers (Debian
#                      libsqliteodbc, odbc-postgresql) beside unixODBC's isql, run by default
#                      on the first SQLite size and the PostgreSQL table
#   --narrow-rows N    a SQLite table of two narrow columns for the grid at very many rows
#                      (default 0: none; 100000000 shows the grid past the item view's limit)
#   --only L           only these operations: open,last,last_count,middle,middle_idx,
#                      filter,filter_idx,count,scan,export,import,large_stream,large_scan,
#                      large_pages,large_export, the grid's grid_open,grid_end,grid_middle,grid_order,
#                      grid_step,grid_own_step,grid_arrival,reader_step,reader_arrival,count_cancel,
#                      grid_memory, narrow_end,narrow_memory,overflow, and odbc_export,odbc_import
#   --pairs N          interleaved pairs of whole processes for the command line's export and
#                      import (default 5, at least 3)
#   --keep             keep the exported and imported files
#   --mariadb-rows N   afterwards, MariaDB's export and import of N rows beside the mariadb
#                      client (bench/mariadb_pairs.sh, --pairs of them; default 0: none)
#   --window           instead, the main window's benchmark: the real window offscreen on the
#                      largest SQLite size, beside the data layer alone
#   --huge-rows N      with --window, also a table of N rows past the item view's limit
# $ROWFERRY_BENCH_BUILD: the build folder (default build-bench in the repository).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sqliteRows="1000000,10000000"
pgRows="1000000"
pgLargeRows="256"
usePg=1
window=0
hugeRows=0
mariadbRows=0
pairs=3
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sqliteRows="100000"; pgRows="100000"; pgLargeRows="64" ;;
    --sqlite-rows) sqliteRows="$2"; shift ;;
    --pg-rows) pgRows="$2"; shift ;;
    --pg-large-rows) pgLargeRows="$2"; shift ;;
    --narrow-rows) extra+=(--narrow-rows "$2"); shift ;;
    --no-pg) usePg=0 ;;
    --no-odbc) extra+=(--no-odbc) ;;
    --only) extra+=(--only "$2"); shift ;;
    --keep) extra+=(--keep) ;;
    --pairs) extra+=(--pairs "$2"); pairs="$2"; shift ;;
    --mariadb-rows) mariadbRows="$2"; shift ;;
    --window) window=1 ;;
    --huge-rows) hugeRows="$2"; shift ;;
    -h|--help) sed -n '2,34p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

dir="${ROWFERRY_BENCH_DIR:-/tmp/rowferry-bench}"
case "$dir" in
  "$root"|"$root"/*) echo "run.sh: the data folder must be outside the repository" >&2; exit 2 ;;
esac
# psql's \copy takes the file names quoted; keep them plain.
case "$dir" in *"'"*|*" "*) echo "run.sh: no quotes or blanks in $dir, please" >&2; exit 2 ;; esac
mkdir -p "$dir"
# The private server's folder lies inside; its owner must be able to reach it.
chmod 755 "$dir"

build="${ROWFERRY_BENCH_BUILD:-$root/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWFERRY_TESTS=OFF -DROWFERRY_BENCH=ON >&2
fi
if [ "$window" = 1 ]; then
  cmake --build "$build" -j2 --target rowferry_window_bench >&2
else
  cmake --build "$build" -j2 --target rowferry_bench rowferry >&2
fi

args=(run --dir "$dir" --sqlite-rows "$sqliteRows" --out "$dir/results.md" "${extra[@]}")
pgdir=""
cleanup() {
  if [ -n "$pgdir" ]; then "$root/scripts/pg-test-server.sh" halt "$pgdir" || true; fi
}
trap cleanup EXIT
if [ "$usePg" = 1 ] && { [ "$pgRows" != 0 ] || [ "$pgLargeRows" != 0 ]; }; then
  pgdir="$dir/pg"
  "$root/scripts/pg-test-server.sh" halt "$pgdir" >/dev/null 2>&1 || true
  conn="$("$root/scripts/pg-test-server.sh" start "$pgdir")"
  args+=(--pg-conn "$conn" --pg-rows "$pgRows" --pg-large-rows "$pgLargeRows")
fi

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(sqlite3 --version | cut -d' ' -f1) sqlite3 shell, $(psql --version)" >&2
if [ "$window" = 1 ]; then
  wargs=(--dir "$dir" --sqlite-rows "${sqliteRows##*,}" --huge-rows "$hugeRows" --out "$dir/window-results.md")
  if [ -n "$pgdir" ]; then wargs+=(--pg-conn "$conn" --pg-rows "$pgRows"); fi
  QT_QPA_PLATFORM=offscreen "$build/bench/rowferry_window_bench" "${wargs[@]}"
  echo "results: $dir/window-results.md" >&2
else
  "$build/bench/rowferry_bench" "${args[@]}"
  echo "results: $dir/results.md" >&2
fi
if [ "$mariadbRows" != 0 ]; then
  ROWFERRY_BENCH_DIR="$dir" ROWFERRY_BENCH_BUILD="$build" "$root/bench/mariadb_pairs.sh" "$mariadbRows" "$pairs"
fi
