#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the armhf tier need.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

NATIVE=$(dpkg --print-architecture)
HOST_PKGS=(
    cmake make g++ clang libclang-rt-14-dev lld
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libspeexdsp-dev libssl-dev android-liblog-dev
    bubblewrap default-jdk-headless openjdk-17-jdk-headless
    clang-format blueprint-tools sox valgrind python3 file binutils
    pkg-config mini-soong dpkg-dev iproute2 util-linux
    # libseccomp for Python: the seccomp filter of scripts/sandbox-access.
    python3-seccomp
    # The device's compiler, linker, C++ library and static analysis.
    clang-19 lld-19 clang-tidy-19 libc++-19-dev libclang-rt-19-dev
    # The device's libcrypto (BoringSSL) and AOSP's jni.h. libcutils' headers
    # serve only the check that compiles the device modules against the
    # device's headers: the host build never reaches them (its include folders
    # hold each library's headers apart, and platform/device/include, with
    # the property stand-in's cutils/properties.h, comes first).
    android-libboringssl-dev "android-libboringssl:$NATIVE"
    android-libnativehelper-dev android-libcutils-dev
)
# The vendor policy's build and checks (scripts/check-sepolicy), without the
# packages they only recommend (python3-setools would bring a plotting stack).
POLICY_PKGS=(m4 checkpolicy secilc selinux-utils python3-setools)
ARMHF_PKGS=(
    clang-19 lld-19 g++-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf
    libspeexdsp-dev:armhf libssl-dev:armhf android-liblog-dev:armhf
    libgtest-dev:armhf libgmock-dev:armhf
    # Its -dev cannot be installed beside the native one; the headers are the same.
    android-libboringssl:armhf
)

# As a user other than root, packages are installed through sudo. sudo resets
# the environment, so apt's settings are passed on its command line.
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: not root and no sudo: run as root, or install sudo for this user" >&2
        exit 1
    fi
    SUDO=(sudo)
fi
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)

missing=()
missing_policy=()
for p in "${POLICY_PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing_policy+=("$p")
    fi
done
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    # Its packages are then missing below, and apt-get update reads its lists.
    "${SUDO[@]}" dpkg --add-architecture armhf
fi
for p in "${HOST_PKGS[@]}" "${ARMHF_PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_policy[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]} ${missing_policy[*]}"
"${APT[@]}" update -qq
if [ ${#missing[@]} -gt 0 ]; then
    "${APT[@]}" install -y -qq "${missing[@]}" >/dev/null
fi
if [ ${#missing_policy[@]} -gt 0 ]; then
    "${APT[@]}" install -y -qq --no-install-recommends "${missing_policy[@]}" >/dev/null
fi
echo "setup: done"
