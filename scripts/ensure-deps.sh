#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# when any is missing. Sourced by run.sh and test.sh.
set -euo pipefail

varnik_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-qpa-plugins
    libarchive-dev libsodium-dev libssl-dev zlib1g-dev libdeflate-dev qtkeychain-qt6-dev restic
    fonts-noto-cjk qt6-translations-l10n
    "$@"
)

missing=()
for package in "${varnik_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    command="apt-get update && apt-get install -y ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "缺少以下软件包，请以 root 身份执行：" >&2
        echo "  $command" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}" >&2
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
