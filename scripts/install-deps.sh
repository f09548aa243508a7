#!/usr/bin/env bash
# Installs the Debian 12 packages Rowferry needs to build, run and test.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins
  libsqlite3-dev sqlite3
  libpq-dev postgresql postgresql-client
  pgbouncer
  libmariadb-dev mariadb-server mariadb-client
  googletest libgtest-dev
  clang libclang-rt-14-dev clang-format
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# The server is only used by the tests, which start their own on a private socket.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
