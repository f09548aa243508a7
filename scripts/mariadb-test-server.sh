#!/usr/bin/env bash
# mariadb-test-server.sh start|stop|halt DIR
# Starts a throw-away MariaDB server for the tests in DIR, listening only on the Unix
# socket DIR/sock (no TCP port). The user "rowferry" logs in without a password and may
# create databases; "rowferry_pw" (password "secret-pw") needs one, so that the login
# path can be tested; "rowferry_ro" may only read. `start` prints the alias connection
# string of "rowferry".
set -euo pipefail
cmd="$1"; dir="$(realpath -m -- "$2")"
cd /  # a folder every server and tool may enter, whoever runs them
command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || { echo "mariadb-test-server: mariadbd not found" >&2; exit 1; }
server="$(command -v mariadbd || echo /usr/sbin/mariadbd)"
me="$(id -un)"

fail() {
  echo "mariadb-test-server: $1" >&2
  if [ -n "${2:-}" ] && [ -f "$2" ]; then tail -n 20 "$2" | sed 's/^/  /' >&2; fi
  exit 1
}

case "$cmd" in
start)
  mkdir -p "$dir"
  chmod 755 "$dir"
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$me" --skip-test-db \
      --auth-root-authentication-method=socket >"$dir/install.log" 2>&1 ||
      fail "mariadb-install-db failed in $dir" "$dir/install.log"
  fi
  # Its temporary tables in a folder of its own: the machine's /tmp is cleaned by others.
  mkdir -p "$dir/tmp"
  # Run by the server at every start, with every right: the test users and database.
  cat >"$dir/init.sql" <<'SQL'
CREATE USER IF NOT EXISTS 'rowferry'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO 'rowferry'@'localhost' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'rowferry_pw'@'localhost' IDENTIFIED BY 'secret-pw';
GRANT ALL PRIVILEGES ON *.* TO 'rowferry_pw'@'localhost';
CREATE USER IF NOT EXISTS 'rowferry_ro'@'localhost';
GRANT SELECT ON *.* TO 'rowferry_ro'@'localhost';
CREATE DATABASE IF NOT EXISTS rowferry CHARACTER SET utf8mb4;
SQL
  "$server" --no-defaults --datadir="$dir/data" --socket="$dir/sock" --skip-networking \
    --pid-file="$dir/server.pid" --log-error="$dir/server.log" --user="$me" --tmpdir="$dir/tmp" \
    --init-file="$dir/init.sql" --character-set-server=utf8mb4 \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --skip-log-bin --max-connections=500 --local-infile=1 --max-allowed-packet=1G >/dev/null 2>&1 &
  for _ in $(seq 1 600); do
    if [ -S "$dir/sock" ] && mariadb --no-defaults --socket="$dir/sock" -u rowferry -e "SELECT 1" rowferry >/dev/null 2>&1; then
      echo "socket=$dir/sock user=rowferry dbname=rowferry"
      exit 0
    fi
    sleep 0.1
  done
  fail "the server in $dir did not start" "$dir/server.log"
  ;;
stop|halt)
  if [ -f "$dir/server.pid" ]; then
    pid="$(cat "$dir/server.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  # halt keeps the data for the next start (generated benchmark tables).
  [ "$cmd" = stop ] && rm -rf "$dir"
  true
  ;;
*) echo "usage: $0 start|stop|halt DIR" >&2; exit 2 ;;
esac
