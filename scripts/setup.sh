#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the armhf tier need.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

HOST_PKGS=(
    cmake make g++ clang libclang-rt-14-dev lld
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libspeexdsp-dev libssl-dev android-liblog-dev
    bubblewrap default-jdk-headless openjdk-17-jdk-headless
    clang-format blueprint-tools sox valgrind python3 file binutils
    pkg-config mini-soong dpkg-dev iproute2 util-linux
)
ARMHF_PKGS=(
    g++-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf
    libspeexdsp-dev:armhf libssl-dev:armhf android-liblog-dev:armhf
    libgtest-dev:armhf libgmock-dev:armhf
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
    need_update=1
fi
for p in "${HOST_PKGS[@]}" "${ARMHF_PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
echo "setup: done"
