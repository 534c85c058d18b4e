#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Installs nothing when everything is there.
set -eu

packages=(
    cmake make g++ python3 python3-dev libgtest-dev   # the module and its tests
    python3-pytest python3-venv python3-setuptools python3-wheel   # the Python suites and pip install
    libbcm2835-dev dpkg-dev   # libbcm2835: its header, and its source package built with -fPIC
    clang libclang-rt-dev valgrind   # the fuzzer, the sanitizers and memcheck
    libbenchmark-dev python3-matplotlib   # benchmarks and the decode window's chart
    mosquitto mosquitto-clients python3-paho-mqtt python3-prometheus-client python3-mypy   # the hygrolet command's tests
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
