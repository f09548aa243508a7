#!/usr/bin/env bash
# mariadb_pairs.sh [ROWS] [PAIRS]
# Rowferry's export and import of a MariaDB table of ROWS rows of 8 columns (default
# 1,000,000) beside the mariadb client: the export beside `mariadb -B -e 'SELECT ... ORDER
# BY id'`, the import beside `LOAD DATA LOCAL INFILE` of that client's file. PAIRS
# interleaved pairs of whole processes (default 3, at least 3), medians of wall times.
# The server is a private one in $ROWFERRY_BENCH_DIR/mariadb (default
# /tmp/rowferry-bench), halted at the end with its data kept, so that the table is
# generated once. $ROWFERRY_BENCH_BUILD: the Release build holding app/rowferry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/pairs_common.sh"
pairs_setup mariadb_pairs.sh "$@"
srv="$dir/mariadb"
conn="$("$root/scripts/mariadb-test-server.sh" start "$srv")"
trap '"$root/scripts/mariadb-test-server.sh" halt "$srv"' EXIT
sock="$srv/sock"
client() { mariadb --no-defaults --socket="$sock" -u rowferry --local-infile=1 "$@"; }

client -e "CREATE DATABASE IF NOT EXISTS bench; CREATE DATABASE IF NOT EXISTS bench_in"
have="$(client -N bench -e "SELECT COUNT(*) FROM t" 2>/dev/null || echo 0)"
if [ "$have" != "$rows" ]; then
  echo "generating $rows rows" >&2
  client bench -e "DROP TABLE IF EXISTS t;
    CREATE TABLE t (id int PRIMARY KEY, name varchar(40), qty int, price double, note varchar(80),
      day date, stamp datetime(3), flag bool);
    INSERT INTO t SELECT seq, CONCAT('name ', seq), seq % 1000, seq / 7, CONCAT('a note on row ', seq),
      '2000-01-01' + INTERVAL (seq % 9000) DAY, '2000-01-01' + INTERVAL seq SECOND, seq % 2
      FROM seq_1_to_$rows"
fi
client bench_in -e "CREATE TABLE IF NOT EXISTS t LIKE bench.t"
aliases="$dir/mariadb-aliases.ini"
printf '[B]\nDriver=MARIADB\nConnection=%s dbname=bench\n[C]\nDriver=MARIADB\nConnection=%s dbname=bench_in\n' \
  "$conn" "$conn" > "$aliases"

# Seconds a command takes, its output thrown away.
timed() {
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null
  end="$(date +%s.%N)"
  echo "$end - $start" | bc
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# One pair of an operation: both sides, ours first in even pairs and the client first in
# odd ones; prints "ours theirs".
pair() {
  local i="$1" ours="$2" theirs="$3" a b
  if [ $((i % 2)) = 0 ]; then a="$($ours)"; b="$($theirs)"; else b="$($theirs)"; a="$($ours)"; fi
  echo "$a $b"
}
export_ours() { timed "$bin" export --aliases "$aliases" --alias B --table t "$dir/my.TDF"; }
export_theirs() {
  timed bash -c "mariadb --no-defaults --socket='$sock' -u rowferry -B bench -e 'SELECT * FROM t ORDER BY id' > '$dir/my.tsv'"
}
import_ours() {
  client bench_in -e "TRUNCATE t"
  local s; s="$(timed "$bin" import --aliases "$aliases" --alias C --table t "$dir/my.TDF")"
  [ "$(client -N bench_in -e "SELECT COUNT(*) FROM t")" = "$rows" ] || { echo "the import lost rows" >&2; exit 1; }
  echo "$s"
}
import_theirs() {
  client bench_in -e "TRUNCATE t"
  timed client bench_in -e "LOAD DATA LOCAL INFILE '$dir/my.tsv' INTO TABLE t IGNORE 1 LINES"
}

exports=(); imports=()
export_ours >/dev/null; export_theirs >/dev/null  # the files both imports read
for ((i = 0; i < pairs; i++)); do
  exports+=("$(pair "$i" export_ours export_theirs)")
  imports+=("$(pair "$i" import_ours import_theirs)")
done
# Medians of each side's times, and of the pairs' own client/Rowferry ratios (above 1:
# Rowferry is faster).
column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }' | median; }
ratio() { printf '%s\n' "$@" | awk '{ printf "%.3f\n", $2 / $1 }' | median; }
oe="$(column 1 "${exports[@]}")"; te="$(column 2 "${exports[@]}")"
oi="$(column 1 "${imports[@]}")"; ti="$(column 2 "${imports[@]}")"
echo "| operation ($rows rows, $pairs pairs) | Rowferry s | mariadb client s | rows/s ours | ratio (client/Rowferry) |"
echo "|---|---|---|---|---|"
echo "| export (mariadb -B -e 'SELECT ... ORDER BY id') | $oe | $te | $(echo "$rows / $oe" | bc) | $(ratio "${exports[@]}") |"
echo "| import (LOAD DATA LOCAL INFILE) | $oi | $ti | $(echo "$rows / $oi" | bc) | $(ratio "${imports[@]}") |"
echo "each pair, export (ours theirs): ${exports[*]}" >&2
echo "each pair, import (ours theirs): ${imports[*]}" >&2
