#!/bin/sh
# memcheck.sh VALGRIND PROGRAM WORK_DIR
# Plays the roommate's ending in piped mode, the picture asked for, under memcheck; passes only when the program ends
# with exit code 0 having shown THE END, and valgrind found no error and no definite or
# indirect leak.
set -eu
valgrind=$1 program=$2 work=$3
mkdir -p "$work"
log=$work/memcheck.log
# The sound libraries make their folders in the work folder, not in the user's home, and find no sound
# server of the user's: the tune passes in silence, as on a machine without one.
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"

status=0
# Three keys for the introduction, the answers a b a, the name, Enter and the closing key.
printf 'xyzabaPat\r ' |
  KESTRIM_PLAIN=0 "$valgrind" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --track-origins=yes --log-file="$log" \
    "$program" >"$work/screen.out" 2>"$work/stderr.out" || status=$?

if [ "$status" -ne 0 ]; then
  cat "$log" "$work/stderr.out" >&2
  echo "FAIL: exit code $status under memcheck (99: errors or leaks)" >&2
  exit 1
fi
if ! grep -q 'THE END' "$work/screen.out"; then
  echo "FAIL: the path never reached THE END" >&2
  exit 1
fi
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|in use at exit' "$log" || true
