#!/usr/bin/env bash
# The web page with a real screen reader, alone: Orca on a desktop of its own (Xvfb and a
# private session bus), Chromium and then Firefox in a window with its accessibility on, and
# keys typed on the X server so that Orca hears them as it hears a player's. No key of Orca's own is pressed:
# the page must work in the reader's default mode. What Orca says is read from its debug
# log. The browser tests (scripts/web.sh test) end with the same run.
#
#   scripts/screen_reader.sh [--site DIR]   build the site (or take DIR), then play it
#
# Prints how soon what each key brought was spoken, then pass or FAIL, with its delay, for
# each item that must be heard (the welcome window, a scene, Tab to Stop and Shift+Tab back to
# the story each named and the next key reaching the story, the OOPS text and the question
# whole again at all seven questions, Play again named and starting over, a question in the
# reading view, an ending, the result spoken once; fewer in Firefox), and "screen reader: N
# passed, N failed". Exits non-zero on a failure. Orca runs one at a time for each user: run
# by root it has a process namespace of its own and meets no other; run by anyone else it
# fails, and says so, beside another.
#
# Installs the Debian packages it needs when they are missing (as root, or through sudo).
set -euo pipefail

cd "$(dirname "$0")/.."
if [[ $# -gt 0 && ( $1 != --site || $# -ne 2 ) ]]; then
  echo "usage: scripts/screen_reader.sh [--site DIR]" >&2
  exit 2
fi
exec bash scripts/web.sh reader "$@"
