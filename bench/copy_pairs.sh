#!/usr/bin/env bash
# copy_pairs.sh [ROWS] [PAIRS]
# Rowferry's copy of a SQLite table of ROWS rows of 8 columns (default 1,000,000) into
# PostgreSQL beside the shells' pipe `sqlite3 -csv db 'SELECT * FROM t' | psql -c '\copy t
# FROM STDIN CSV'`, both into an empty table of the same columns. PAIRS interleaved pairs
# of whole processes (default 3, at least 3), medians of wall times and the peak memory
# of each side's first process. The server is a private one in
# $ROWFERRY_BENCH_DIR/copy-pg (default /tmp/rowferry-bench), stopped at the end.
# $ROWFERRY_BENCH_BUILD: the Release build holding app/rowferry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/pairs_common.sh"
pairs_setup copy_pairs.sh "$@"
srv="$dir/copy-pg"
conn="$("$root/scripts/pg-test-server.sh" start "$srv")"
trap '"$root/scripts/pg-test-server.sh" stop "$srv"' EXIT
pg() { psql -X -q -v ON_ERROR_STOP=1 "$conn" "$@"; }

db="$dir/copy-$rows.sqlite"
if [ ! -f "$db" ]; then
  echo "generating $rows rows" >&2
  sqlite3 "$db.part" "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INT, price REAL, note TEXT,
      day DATE TEXT, stamp DATETIME TEXT, flag BOOLEAN);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
    INSERT INTO t SELECT i, 'name ' || i, i % 1000, i / 7.0, 'a note on row ' || i,
      date('2000-01-01', '+' || (i % 9000) || ' days'), datetime('2000-01-01', '+' || i || ' seconds'),
      i % 2 FROM n"
  mv "$db.part" "$db"
fi
ddl="CREATE TABLE t (id int8 PRIMARY KEY, name text, qty int4, price float8, note text, day date,
  stamp timestamp, flag bool)"
aliases="$dir/copy-aliases.ini"
printf '[S]\nDriver=SQLITE\nPath=%s\n[P]\nDriver=POSTGRESQL\nConnection=%s\n' "$db" "$conn" > "$aliases"

# "seconds peak-MB" of a command, its output thrown away (the peak of its largest process).
timed() {
  /usr/bin/time -f '%e %M' -o "$dir/copy-time" "$@" >/dev/null 2>"$dir/copy-err" ||
    { cat "$dir/copy-err" >&2; exit 1; }
  awk '{ printf "%s %d\n", $1, $2 / 1024 }' "$dir/copy-time"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
fresh() { pg -c "DROP TABLE IF EXISTS t" -c "$ddl" >/dev/null; }
check() {
  [ "$(pg -At -c "SELECT count(*) FROM t")" = "$rows" ] || { echo "copy_pairs.sh: rows were lost" >&2; exit 1; }
}
ours() { fresh; timed "$bin" copy --aliases "$aliases" --from S --table t --to P; check; }
theirs() {
  fresh
  timed bash -c "sqlite3 -csv '$db' 'SELECT * FROM t' | psql -X -q '$conn' -c '\\copy t FROM STDIN CSV'"
  check
}
results=()
for ((i = 0; i < pairs; i++)); do
  if [ $((i % 2)) = 0 ]; then a="$(ours)"; b="$(theirs)"; else b="$(theirs)"; a="$(ours)"; fi
  results+=("$a $b")
done
# Each result: "ours_s ours_MB theirs_s theirs_MB"; a ratio above 1: Rowferry is faster.
column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }' | median; }
ratio() { printf '%s\n' "$@" | awk '{ printf "%.3f\n", $3 / $1 }' | median; }
echo "| operation ($rows rows, $pairs pairs) | Rowferry median s | shells median s | median ratio | peak MB Rowferry / shells |"
echo "|---|---:|---:|---:|---:|"
echo "| copy SQLite to PostgreSQL vs \`sqlite3 -csv \\| psql \\copy FROM STDIN CSV\` | $(column 1 "${results[@]}") |" \
  "$(column 3 "${results[@]}") | $(ratio "${results[@]}") | $(column 2 "${results[@]}") / $(column 4 "${results[@]}") |"
echo "each pair (ours s MB, theirs s MB): ${results[*]}" >&2
