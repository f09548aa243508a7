#!/usr/bin/env bash
# Installs what is missing, builds Rowferry and opens it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DROWFERRY_TESTS=OFF -DROWFERRY_BENCH=OFF
exec "$root/build/app/rowferry" "$@"
