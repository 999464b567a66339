#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need. Idempotent and quiet when
# everything is present; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build make
    clang-14 libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    binutils-mingw-w64-x86-64 libpng-dev libjpeg62-turbo-dev
    libfreetype-dev fonts-liberation2 fonts-dejavu-core
    libsoxr-dev
)
if [ "${QHDA_BENCH_DEPS:-0}" = 1 ]; then
    packages+=(libspeexdsp-dev libsamplerate0-dev libfftw3-dev libwebrtc-audio-processing-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
