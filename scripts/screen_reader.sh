#!/usr/bin/env bash
# The web page with a real screen reader: Orca on a desktop of its own (Xvfb and a private
# session bus), Chromium in a window with its accessibility on, and keys typed on the X server
# so that Orca hears them as it hears a player's. No key of Orca's own is pressed: the page
# must work in the reader's default mode. What Orca says is read from its debug log.
#
#   scripts/screen_reader.sh [--site DIR]   build the site (or take DIR), then play it
#
# Prints how soon each window was spoken after its key, then pass or FAIL for each window
# that must be heard (the welcome window, a scene after "x x x", the OOPS text after an
# invalid key, an ending), and "screen reader: N passed, N failed". Exits non-zero on a
# failure. Orca runs one at a time for each user: the run fails, and says so, beside another.
#
# Installs the Debian packages it needs when they are missing (as root, or through sudo).
set -euo pipefail

cd "$(dirname "$0")/.."
. scripts/deps.sh

site=build/web/site
if [[ ${1:-} == --site ]]; then
  site=${2:?"--site needs a folder"}
elif [[ $# -gt 0 ]]; then
  echo "usage: scripts/screen_reader.sh [--site DIR]" >&2
  exit 2
fi

packages=(orca xvfb xdotool at-spi2-core dbus-daemon procps chromium)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
install_missing "${packages[@]}"

[[ $site == build/web/site ]] && bash scripts/web.sh build
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node tests/web/screen_reader.mjs --site "$site"
