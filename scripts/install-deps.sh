#!/usr/bin/env bash
# Installs the Debian 12 packages Rowferry needs to build, run and test.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins
  libsqlite3-dev sqlite3
  libxlsxwriter-dev unzip
  libpq-dev postgresql postgresql-client
  pgbouncer
  libmariadb-dev mariadb-server mariadb-client mariadb-plugin-spider
  googletest libgtest-dev
  clang libclang-rt-14-dev clang-format
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql
  locales
  appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # The server is only used by the tests, which start their own on a private socket.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests keep a PostgreSQL database in the locale most users' servers have, whose
# order is not byte order.
if ! locale -a 2>/dev/null | grep -qix 'en_US\.utf-\?8'; then
  echo "Generating the locale en_US.UTF-8"
  $SUDO localedef -i en_US -f UTF-8 en_US.UTF-8
fi
