#!/usr/bin/env bash
# Builds KESTRIM and runs the whole test suite, from a fresh clone on a Debian machine.
# Installs the Debian packages it needs when they are missing (as root, or through sudo).
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libvterm-dev libncurses-dev tmux valgrind dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
stage() { echo; echo "== $*"; }

run_preset() {
  local preset=$1
  stage "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_preset ci
run_preset asan
run_preset clang

stage "all stages passed"
