#!/usr/bin/env bash
# Builds KESTRIM and runs the whole test suite, from a fresh clone on a Debian machine.
# Installs the Debian packages it needs when they are missing (as root, or through sudo).
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang clang-tidy clang-format libclang-rt-14-dev pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libvterm-dev libncurses-dev tmux screen valgrind dpkg-dev file
  # the sound servers that the speaker tests start: PulseAudio, and PipeWire with its session
  # manager and PulseAudio server (pipewire-alsa is left out: it conflicts with pulseaudio)
  pulseaudio pulseaudio-utils libasound2-plugins pipewire pipewire-bin pipewire-pulse
  wireplumber dbus-daemon
  # the tests behind a real OpenSSH server, and the trace of what its sessions run
  openssh-server openssh-client strace
  # the browser build and its tests
  emscripten chromium firefox-esr
)
# A node from elsewhere brings its own npm (and conflicts with Debian's npm package).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

. scripts/deps.sh
install_missing "${packages[@]}"

jobs=$(nproc)
stage() { echo; echo "== $*"; }

passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_preset() {
  local preset=$1
  stage "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" | tee "$log"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
  passed=$((passed + ${n:-0}))
}

stage "format: clang-format over the C++ sources"
sources() {
  git ls-files -- '*.cpp' '*.hpp' 2>/dev/null ||
    find app bench console expert fuzz platform tests tools web -name '*.[ch]pp' 2>/dev/null
}
sources | xargs clang-format --dry-run -Werror

stage "tidy: clang-tidy over the program's sources, natively and as the web page builds them"
cmake --preset tidy >/dev/null
cmake --build --preset tidy -j "$jobs"
cmake --preset tidy-web >/dev/null
cmake --build --preset tidy-web -j "$jobs"

run_preset ci
run_preset asan
run_preset clang

stage "browser tests: the web page in headless chromium and firefox-esr, and with Orca"
bash scripts/web.sh test | tee "$log"
n=$(sed -n 's/^web: \([0-9]*\) passed, 0 failed\(, [0-9]* skipped\)\?$/\1/p' "$log")
passed=$((passed + ${n:-0}))

stage "fuzzing: a short run of each target from the kept corpus"
bash scripts/fuzz.sh "${KESTRIM_FUZZ_SECONDS:-20}"

stage "all stages passed"
echo "suite: $passed passed, 0 failed"
