#!/usr/bin/env bash
# screenshot.sh [OUT.png [OPTION...]]: takes the README's picture of the main window
# (docs/screenshot.png unless OUT is given; OPTIONs go to the picture taker: --dark, or
# Qt's own such as "-style Windows"): the program's own window, offscreen, opened through its menus on
# the built-in DEMO alias with the table "customers". Builds what it needs in
# $ROWFERRY_SHOT_BUILD (default build-shot). Settings and the DEMO database live in a
# temporary folder, so the picture shows the sample data as first created.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/screenshot.png}"
shift || true
build="${ROWFERRY_SHOT_BUILD:-$root/build-shot}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWFERRY_TESTS=OFF -DROWFERRY_BENCH=OFF >&2
fi
cmake --build "$build" -j2 --target rowferry_screenshot >&2

home="$(mktemp -d /tmp/rowferry-shot.XXXXXX)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$(dirname "$out")"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QT_QPA_PLATFORM=offscreen \
  "$build/app/rowferry_screenshot" "$out" DEMO customers "$home/rowferry.INI" "$@"
echo "screenshot: $out" >&2
