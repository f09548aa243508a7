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
rows="${1:-1000000}"
pairs="${2:-3}"
[ "$pairs" -ge 3 ] || { echo "mariadb_pairs.sh: at least 3 pairs" >&2; exit 2; }
dir="${ROWFERRY_BENCH_DIR:-/tmp/rowferry-bench}"
build="${ROWFERRY_BENCH_BUILD:-$root/build-bench}"
bin="$build/app/rowferry"
[ -x "$bin" ] || { echo "mariadb_pairs.sh: build $bin first (bench/run.sh does)" >&2; exit 2; }
mkdir -p "$dir"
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

ours_export=(); theirs_export=(); ours_import=(); theirs_import=()
for ((i = 1; i <= pairs; i++)); do
  ours_export+=("$(timed "$bin" export --aliases "$aliases" --alias B --table t "$dir/my.TDF")")
  theirs_export+=("$(timed client -B bench -e "SELECT * FROM t ORDER BY id" --result-file="$dir/my.tsv")")
  client bench_in -e "TRUNCATE t"
  ours_import+=("$(timed "$bin" import --aliases "$aliases" --alias C --table t "$dir/my.TDF")")
  [ "$(client -N bench_in -e "SELECT COUNT(*) FROM t")" = "$rows" ] || { echo "the import lost rows" >&2; exit 1; }
  client bench_in -e "TRUNCATE t"
  theirs_import+=("$(timed client bench_in -e "LOAD DATA LOCAL INFILE '$dir/my.tsv' INTO TABLE t IGNORE 1 LINES")")
done
oe="$(printf '%s\n' "${ours_export[@]}" | median)"
te="$(printf '%s\n' "${theirs_export[@]}" | median)"
oi="$(printf '%s\n' "${ours_import[@]}" | median)"
ti="$(printf '%s\n' "${theirs_import[@]}" | median)"
echo "| operation ($rows rows, $pairs pairs) | Rowferry s | mariadb client s | rows/s ours | ratio (theirs/ours) |"
echo "|---|---|---|---|---|"
echo "| export | $oe | $te | $(echo "$rows / $oe" | bc) | $(echo "scale=2; $te / $oe" | bc) |"
echo "| import | $oi | $ti | $(echo "$rows / $oi" | bc) | $(echo "scale=2; $ti / $oi" | bc) |"
echo "each pair, export ours/theirs: ${ours_export[*]} / ${theirs_export[*]}" >&2
echo "each pair, import ours/theirs: ${ours_import[*]} / ${theirs_import[*]}" >&2
