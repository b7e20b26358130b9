#!/usr/bin/env bash
# Builds the benchmarks and prints every figure: the Google Benchmark programs (console, story,
# sound, rendering with its byte tables beside ncurses, and beside the floor on a window exactly
# 80 columns wide and on one wider, with REP where the terminal announces it, and the bytes a
# letter of the name costs), callgrind's instructions per key for the renderer and for ncurses,
# the key-to-frame latency through a pty beside ncurses and beside a program that only answers
# keys, the memory at the first frame beside ncurses's, the processor time of a 1 MiB paste, and
# the lag on a 9600-baud link, on its own and behind sshd.
# Installs the Debian packages it needs when they are missing (as root, or through sudo). Takes
# a few minutes, most of them the slow link, which runs in real time.
#
#   scripts/bench.sh [default|ci]       the preset to build with (default: default)
#
# KESTRIM_BENCH_MIN_TIME (seconds, default 0.2) is each timed benchmark's minimum run time.
set -euo pipefail

cd "$(dirname "$0")/.."
preset=${1:-default}
case $preset in
  default | ci) ;;
  *) echo "usage: scripts/bench.sh [default|ci]" >&2; exit 2 ;;
esac
min_time=${KESTRIM_BENCH_MIN_TIME:-0.2}

. scripts/deps.sh
install_missing cmake ninja-build g++ pkg-config python3 libbenchmark-dev libasound2-dev \
  libncurses-dev ncurses-term libvterm-dev valgrind openssh-server openssh-client

jobs=$(nproc)
((jobs > 4)) && jobs=4
build=build/$preset
stage() { echo; echo "== $*"; }

stage "build ($preset)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" \
  --target kestrim console_bench story_bench sound_bench render_bench render_cost pty_peer pty_floor

for b in console story sound render; do
  stage "${b}_bench"
  "$build/bench/${b}_bench" --benchmark_min_time="$min_time"
done

# Inclusive instruction count of the first function whose name contains $2, in callgrind's
# output file $1.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" |
    awk -v name="$2" 'index($0, name) && /\]$/ { gsub(",", "", $1); print $1; exit }'
}

stage "instructions per key (callgrind; 2000 keys at a question minus none, xterm-256color)"
keys=2000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=()
for who in ours ncurses; do
  for n in "$keys" 0; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$who.$n" --toggle-collect='*render_frames*' \
      "$build/bench/render_cost" "$who" xterm-256color "$n" >"$work/$who.$n.out" 2>"$work/$who.$n.log" &
    runs+=("$!:$who.$n")
  done
done
for run in "${runs[@]}"; do
  wait "${run%%:*}" || { cat "$work/${run#*:}.log" >&2; echo "callgrind run ${run#*:} failed" >&2; exit 1; }
done
# Each key is one frame: a refused key opens the OOPS window, the next closes it. The frames the
# keys added are counted, not assumed, so the figure is per key (per frame), never per pair.
frames() { awk '{ print $2; exit }' "$work/ours.$1.out"; }
per_frame=$(($(frames "$keys") - $(frames 0)))
((per_frame == keys)) || { echo "$keys keys drew $per_frame frames, not one each" >&2; exit 1; }
per_key() { echo $((($(inclusive "$work/$1.$keys" "$2") - $(inclusive "$work/$1.0" "$2")) / keys)); }
ours=$(per_key ours render_frames_ours)
update=$(per_key ncurses 'NcursesPeer::show(')
cells=$(per_key ncurses 'NcursesPeer::put_cells(')
printf '  %-36s %9d instructions per key (one frame)\n' "ours (the display: render and write)" "$ours"
printf '  %-36s %9d instructions per key (one frame)\n' "ncurses (refresh: find and send)" "$update"
printf '  %-36s %9d instructions per key, not counted: for ours the\n' \
  "ncurses, being handed every cell" "$cells"
printf '  %-36s %9s console'"'"'s drawing into its screen is not counted either\n' "" ""
awk -v o="$ours" -v n="$update" 'BEGIN { printf "  goal: ours <= ncurses: %s (%.2fx)\n", (o <= n ? "met" : "NOT MET"), o / n }'

stage "key-to-frame latency through a pty (TERM=xterm-256color)"
python3 bench/pty_bench.py latency "$build/app/kestrim" "$build/bench/pty_peer" "$build/bench/pty_floor"

stage "memory at the first frame: peak resident set, beside ncurses drawing the same frame"
python3 bench/pty_bench.py memory "$build/app/kestrim" "$build/bench/pty_peer"

stage "paste: 1 MiB typed in one go, from a terminal that does not mark pastes (CPU time)"
python3 bench/pty_bench.py paste "$build/app/kestrim"

stage "slow link: 9600 baud (TERM=xterm-256color)"
python3 bench/pty_bench.py slow-link "$build/app/kestrim" --keys 60 300

stage "slow link behind a local sshd: 960 B/s from the server (TERM=xterm-256color)"
python3 bench/pty_bench.py slow-ssh "$build/app/kestrim"

stage "ssh: memory and CPU per player, 100 at once behind a local sshd"
python3 bench/ssh_bench.py "$build/app/kestrim" --players 100

stage "web: first frame, key to frame, download size (headless chromium)"
bash scripts/web.sh bench
