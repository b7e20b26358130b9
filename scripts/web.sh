#!/usr/bin/env bash
# The story on a web page: builds the site with emscripten into build/web/site and serves it.
#
#   scripts/web.sh [serve] [PORT]   build, then serve on 127.0.0.1 (printing the URL)
#   scripts/web.sh build            build the site only
#   scripts/web.sh test             build, then run the browser tests in headless chromium
#                                   and firefox-esr (two browsers of each) and with Orca, side
#                                   by side
#   scripts/web.sh bench            build, then print the page's benchmarks (load, keys, idle
#                                   CPU, heap, download size)
#   scripts/web.sh screenshot       build, then draw docs/web.png, the README's picture
#   scripts/web.sh reader [--site DIR]
#                                   build (or take DIR), then the screen reader's run alone:
#                                   Orca plays the page (scripts/screen_reader.sh)
#
# Installs the Debian packages it needs when they are missing (as root, or through sudo).
set -euo pipefail

cd "$(dirname "$0")/.."
. scripts/deps.sh

command=${1:-serve}

# The page's build needs emscripten (which brings node and acorn) and npm; its tests the
# browsers, a sound server of their own to play into (Firefox's Web Audio starts only with
# one), and for the screen reader Orca on an X server of its own, with xdotool to type on it.
packages=(cmake ninja-build emscripten)
reader=(orca xvfb xdotool at-spi2-core dbus-daemon procps)
case $command in
  test) packages+=(chromium firefox-esr pulseaudio pulseaudio-utils "${reader[@]}" g++ python3
                   console-setup-linux) ;;
  bench | screenshot) packages+=(chromium g++) ;;
  reader) packages+=(chromium firefox-esr "${reader[@]}") ;;
esac
# Chromium's sandbox, which it runs in for a user (as root it runs without one).
if [[ " ${packages[*]} " == *" chromium "* ]] && [ "$(id -u)" -ne 0 ]; then
  packages+=(chromium-sandbox)
fi
# A node from elsewhere (its own npm included) stands in for Debian's. npm installs the
# build's minifier and the tests' browser driver, each from its lock file.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
install_missing "${packages[@]}"

# emcc runs under whichever node is first on PATH; one that is not Debian's finds Debian's
# acorn only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# CMAKE_BUILD_PARALLEL_LEVEL, when set, bounds the build's jobs (on a shared machine).
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

build_site() {
  cmake --preset web >/dev/null
  cmake --build --preset web -j "$jobs"
}

# The tests compare the page with the headless devices through the native picture tool.
build_picture() {
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$jobs" --target kestrim_picture
}

# npm's cache, logs and update check go to the build folder, not to the user's home.
test_modules() {
  (cd tests/web && npm_config_cache="$PWD/../../build/npm-cache" npm ci --no-audit --no-fund \
    --no-update-notifier --loglevel=error >/dev/null)
}

# The committed font is what the generator makes from the installed console fonts.
check_font() {
  local made
  made=$(mktemp)
  python3 tools/make_font.py "$made"
  if ! cmp -s "$made" platform/raster/src/cp437_font.cpp; then
    rm -f "$made"
    echo "platform/raster/src/cp437_font.cpp differs from what tools/make_font.py makes" >&2
    return 1
  fi
  rm -f "$made"
  echo "font: the committed font is the generator's"
}

site=build/web/site
case $command in
  build)
    build_site
    ;;
  serve)
    build_site
    exec node tests/web/serve.mjs "$site" ${2:+"$2"}
    ;;
  test)
    check_font
    build_site
    build_picture
    test_modules
    node tests/web/run.mjs --site "$site" --picture build/ci/tools/kestrim_picture
    ;;
  bench)
    build_site
    test_modules
    node tests/web/bench.mjs --site "$site"
    ;;
  screenshot)
    build_site
    test_modules
    node tests/web/screenshot.mjs --site "$site" --output docs/web.png
    ;;
  reader)
    if [[ ${2:-} == --site ]]; then
      site=${3:?"--site needs a folder"}
    else
      build_site
    fi
    test_modules
    node tests/web/screen_reader.mjs --site "$site"
    ;;
  *)
    echo "usage: scripts/web.sh [serve [PORT] | build | test | bench | screenshot | reader [--site DIR]]" >&2
    exit 2
    ;;
esac
