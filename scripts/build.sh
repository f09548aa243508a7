#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures DIR and builds it incrementally. The options
# are given to cmake on every call (a second of work), so that an option added to a
# script reaches a folder configured before it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
