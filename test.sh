#!/usr/bin/env bash
# Sets up, builds (Debug with AddressSanitizer and UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/ensure-deps.sh xvfb xauth unzip 7zip sqlite3 faketime dbus python3-dbusmock libsm-dev libice-dev rclone gnome-keyring
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNIK_SANITIZE=ON >/dev/null
cmake --build build-test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
cd build-test
ctest --output-on-failure --timeout 600 -j "$(nproc)"
