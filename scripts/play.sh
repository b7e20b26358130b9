#!/usr/bin/env bash
# Builds KESTRIM (with sound when ALSA's headers are there) and starts the story.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing cmake ninja-build g++ pkg-config libncurses-dev libasound2-dev
cmake --workflow --preset play >/dev/null
exec build/play/app/kestrim
