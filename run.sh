#!/usr/bin/env bash
# Sets up, builds (Release) and starts Varnik备份器; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/ensure-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIK_BUILD_TESTS=OFF >/dev/null
cmake --build build-release
exec ./build-release/src/varnik-backup "$@"
