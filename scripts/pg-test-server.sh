#!/usr/bin/env bash
# pg-test-server.sh start|stop|halt DIR
# pg-test-server.sh start-standby|start-pooler PRIMARYDIR DIR
# Starts a throw-away PostgreSQL server for the tests in DIR, listening only on a
# Unix socket in DIR (no TCP port). The superuser "rowferry" logs in without a
# password; the user "rowferry_pw" (password "secret-pw") needs one, so that the
# login path can be tested. `start` prints the libpq connection string.
# `start-standby` makes DIR a hot standby of the server in PRIMARYDIR, fed by streaming
# replication over the primary's socket; `start-pooler` starts a connection pooler in
# transaction mode in DIR in front of it (its socket in DIR only, reachable by the
# owner alone). Both print their connection strings; `stop DIR` ends either.
set -euo pipefail
cmd="$1"; dir="$2"
[ "$cmd" = start-standby ] || [ "$cmd" = start-pooler ] && [ -z "${3:-}" ] && { echo "usage: $0 $cmd PRIMARYDIR DIR" >&2; exit 2; }
# Absolute folders, and a working folder that the server's owner may enter: run from one
# it may not (a clone under /root), its tools print a warning with each command.
dir="$(realpath -m -- "$dir")"; second="${3:+$(realpath -m -- "$3")}"
cd /
bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"
[ -x "$bindir/postgres" ] || { echo "pg-test-server: PostgreSQL server binaries not found" >&2; exit 1; }

# The server refuses to run as root: run it as the postgres user then.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# Says why the server did not start, with the end of the log that tells more.
fail() {
  echo "pg-test-server: $1" >&2
  if [ -n "${2:-}" ] && [ -f "$2" ]; then tail -n 20 "$2" | sed 's/^/  /' >&2; fi
  exit 1
}

case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  chmod 700 "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    pwfile="$dir/pw.txt"
    echo "rowferry" > "$pwfile"; [ "$(id -u)" -eq 0 ] && chown postgres: "$pwfile"
    as_owner "$bindir/initdb" -D "$dir/data" -U rowferry --auth-local=trust --auth-host=reject \
      -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || fail "initdb failed in $dir" "$dir/initdb.log"
    rm -f "$pwfile"
    # The password user: scram on the socket, everyone else trusted.
    { echo "local all rowferry_pw scram-sha-256"; cat "$dir/data/pg_hba.conf"; } > "$dir/hba.tmp"
    mv "$dir/hba.tmp" "$dir/data/pg_hba.conf"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/data/pg_hba.conf"
  fi
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null || fail "the server in $dir did not start" "$dir/server.log"
  # The socket directory must be reachable by the test user.
  chmod 755 "$dir"
  as_owner "$bindir/psql" -h "$dir" -U rowferry -d postgres -q -v ON_ERROR_STOP=1 -c \
    "DO \$\$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='rowferry_pw') THEN
       CREATE ROLE rowferry_pw LOGIN PASSWORD 'secret-pw'; END IF; END \$\$;" >/dev/null ||
    fail "the server in $dir does not answer" "$dir/server.log"
  echo "host=$dir user=rowferry dbname=postgres"
  ;;
start-standby)
  primary="$dir"; dir="$second"
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  chmod 700 "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    # The primary's own hba lets its superuser replicate over the socket; -R writes the
    # standby's primary_conninfo and standby.signal. A replication slot keeps the primary's
    # log until the standby has it: the tests write it faster than a busy machine streams
    # it, and a standby whose next segment was recycled never catches up again.
    slot=rowferry_standby
    as_owner "$bindir/psql" -h "$primary" -U rowferry -d postgres -Atqc \
      "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = '$slot'" \
      >/dev/null || fail "the primary in $primary does not answer"
    as_owner "$bindir/pg_basebackup" -h "$primary" -U rowferry -D "$dir/data" -R -X stream -c fast -C -S "$slot" \
      >"$dir/basebackup.log" 2>&1 || fail "the base backup of $primary failed" "$dir/basebackup.log"
  fi
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $dir -c hot_standby=on -c fsync=off" \
    start >/dev/null || fail "the standby in $dir did not start" "$dir/server.log"
  chmod 755 "$dir"
  [ "$(as_owner "$bindir/psql" -h "$dir" -U rowferry -d postgres -Atqc 'SELECT pg_is_in_recovery()')" = t ] ||
    fail "the server in $dir is not a standby" "$dir/server.log"
  echo "host=$dir user=rowferry dbname=postgres"
  ;;
start-pooler)
  primary="$dir"; dir="$second"
  command -v pgbouncer >/dev/null || fail "pgbouncer is not installed"
  mkdir -p "$dir"
  # Trust on a socket that only the tests' own user reaches: no password is stored.
  printf '"rowferry" ""\n' > "$dir/users.txt"
  cat > "$dir/pgbouncer.ini" <<INI
[databases]
* = host=$primary
[pgbouncer]
pool_mode = transaction
listen_addr =
listen_port = 6432
unix_socket_dir = $dir
unix_socket_mode = 0700
auth_type = trust
auth_file = $dir/users.txt
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
default_pool_size = 4
max_client_conn = 200
INI
  # It refuses to run as root: as the server's owner then, whose socket only root and it reach.
  [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
  chmod 700 "$dir"
  as_owner pgbouncer -d -q "$dir/pgbouncer.ini" || fail "the pooler in $dir did not start" "$dir/pgbouncer.log"
  for _ in $(seq 100); do [ -S "$dir/.s.PGSQL.6432" ] && break; sleep 0.1; done
  as_owner "$bindir/psql" -h "$dir" -p 6432 -U rowferry -d postgres -Atqc 'SELECT 1' >/dev/null 2>&1 ||
    fail "the pooler in $dir does not answer" "$dir/pgbouncer.log"
  echo "host=$dir port=6432 user=rowferry dbname=postgres"
  ;;
stop)
  if [ -f "$dir/pgbouncer.pid" ]; then
    kill "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || true
  fi
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
halt)
  # Stops the server and keeps its data for the next start (generated benchmark tables).
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast stop >/dev/null 2>&1 || true
  fi
  ;;
*) echo "usage: $0 start|stop|halt DIR, or start-standby|start-pooler PRIMARYDIR DIR" >&2; exit 2 ;;
esac
