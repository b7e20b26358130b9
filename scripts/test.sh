#!/usr/bin/env bash
# Builds KESTRIM and runs the whole test suite, from a fresh clone on a Debian machine.
# Installs the Debian packages it needs when they are missing (as root, or through sudo),
# leaving none of their services enabled or running (scripts/deps.sh).
#
#   scripts/test.sh             the whole suite
#   scripts/test.sh packages    the packages alone
#
# The suite runs in two lanes. The first holds what waits for real time (the g++ build's
# tests, which alone run the real program in terminals, with sound and behind sshd, then the
# browsers); the second, at the lowest priority so that it never holds up a timed wait, fills
# the time the first spends waiting: clang-tidy, the sanitizer and clang builds with their
# tests on the virtual clock, and the fuzzers.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang clang-tidy clang-format libclang-rt-14-dev pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libvterm-dev libncurses-dev tmux screen valgrind dpkg-dev file
  # xterm, on an X server of the test's own, typed at
  xterm xvfb xdotool
  # the sound servers that the speaker tests start: PulseAudio, and PipeWire with its session
  # manager and PulseAudio server (pipewire-alsa is left out: it conflicts with pulseaudio)
  pulseaudio pulseaudio-utils libasound2-plugins pipewire pipewire-bin pipewire-pulse
  wireplumber dbus-daemon
  # the tests behind a real OpenSSH server and the guide's balancer, and the trace of what
  # its sessions run
  openssh-server openssh-client haproxy strace
  # the picture under a Latin-1 locale, made with localedef, read by a terminal emulator library
  locales python3-pyte
  # the browser build and its tests
  emscripten chromium firefox-esr
)
# Chromium's sandbox, which it runs in for a user (as root it runs without one).
[ "$(id -u)" -eq 0 ] || packages+=(chromium-sandbox)
# A node from elsewhere brings its own npm (and conflicts with Debian's npm package).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

. scripts/deps.sh
install_missing "${packages[@]}"
case ${1:-} in
  "") ;;
  packages) exit 0 ;;
  *) echo "usage: scripts/test.sh [packages]" >&2; exit 2 ;;
esac

jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$SECONDS

# A stage's heading, "NAME: what it does", and once it has passed, how long NAME took.
stage() {
  local name=$1 from=$SECONDS
  shift
  echo
  echo "== $name"
  "$@"
  echo "-- ${name%%:*}: $((SECONDS - from)) s"
}

# Adds a count of passed tests, read from a stage's output, to the suite's tally.
tally() {
  local n
  n=$(sed -n "$1" "$2")
  echo "${n:-0}" >>"$work/passed"
}

# PRESET [TESTS_AT_ONCE]: builds and tests a preset, as many tests at once as there are cores
# unless told otherwise.
run_preset() {
  local preset=$1 at_once=${2:-$jobs} log=$work/ctest-$1.log
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$at_once" >"$log" || { cat "$log"; return 1; }
  # The whole list is long; a passing run shows its summary, a failing one everything above.
  sed -n '/tests passed/,$p' "$log"
  tally 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log"
}

format() {
  sources() {
    git ls-files -- '*.cpp' '*.hpp' 2>/dev/null ||
      find app bench console expert fuzz platform tests tools web -name '*.[ch]pp' 2>/dev/null
  }
  sources | xargs clang-format --dry-run -Werror
}

tidy() {
  local preset
  for preset in tidy tidy-web; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
  done
}

browsers() {
  local log=$work/web.log
  bash scripts/web.sh test | tee "$log"
  tally 's/^web: \([0-9]*\) passed, 0 failed\(, [0-9]* skipped\)\?$/\1/p' "$log"
}

fuzz() {
  bash scripts/fuzz.sh "${KESTRIM_FUZZ_SECONDS:-20}"
}

beside() {
  stage "tidy: clang-tidy over the program's sources, natively and as the web page builds them" tidy
  stage "asan: built with AddressSanitizer and UBSan, and tested" run_preset asan
  stage "clang: built with clang, and tested" run_preset clang
  stage "fuzz: a short run of each target from the kept corpus" fuzz
}

stage "format: clang-format over the C++ sources" format

# The second lane, in the background in a session of its own, so that a failure of the first
# stops all of it; its output follows the first lane's.
setsid nice -n 19 bash -c "$(declare -f stage tally run_preset tidy fuzz beside)
  jobs=$jobs work=$work; set -euo pipefail; beside" >"$work/beside.log" 2>&1 &
beside=$!
# Once the lane has ended its group is usually gone, and under errexit a failed kill in the trap
# would turn a passing run into exit 1.
trap 'kill -- -"$beside" 2>/dev/null || true; rm -rf "$work"' EXIT

# Most of the real-time tests wait (for a terminal, a tune, a server), so twice as many as
# there are cores run at once; those with a timing bound that must not share the machine run
# alone all the same.
stage "ci: built with g++ and tested, with the tests in real time" run_preset ci $((2 * jobs))
stage "browsers: the web page in headless chromium and firefox-esr, and with Orca" browsers

echo
echo "== the lane beside: clang-tidy, the asan and clang builds, fuzzing"
status=0
wait "$beside" || status=$?
cat "$work/beside.log"
((status == 0)) || { echo "a stage of the lane beside failed" >&2; exit 1; }

echo
echo "== all stages passed in $((SECONDS - started)) s"
echo "suite: $(awk '{ n += $1 } END { print n }' "$work/passed") passed, 0 failed"
