# Sourced by the *_pairs.sh scripts: pairs_setup NAME [ROWS] [PAIRS] sets rows (default
# 1,000,000), pairs (default 3, at least 3), dir ($ROWFERRY_BENCH_DIR, default
# /tmp/rowferry-bench, made here) and bin (app/rowferry of $ROWFERRY_BENCH_BUILD, default
# build-bench in the repository, which must be built), or ends the script naming NAME.
pairs_setup() {
  local name="$1"
  rows="${2:-1000000}"
  pairs="${3:-3}"
  [ "$pairs" -ge 3 ] || { echo "$name: at least 3 pairs" >&2; exit 2; }
  dir="${ROWFERRY_BENCH_DIR:-/tmp/rowferry-bench}"
  bin="${ROWFERRY_BENCH_BUILD:-$root/build-bench}/app/rowferry"
  [ -x "$bin" ] || { echo "$name: build $bin first (bench/run.sh does)" >&2; exit 2; }
  mkdir -p "$dir"
}
