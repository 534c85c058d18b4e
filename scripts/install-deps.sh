#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks for a job:
#   install-deps.sh          the build and every test (the default)
#   install-deps.sh demo     the demo: a compiler, CMake and Python's headers
#   install-deps.sh bench    the benchmarks and the decode window's chart
# Installs nothing when everything is there.
set -eu

demo=(cmake make g++ python3 python3-dev)
tests=(
    "${demo[@]}" libgtest-dev   # the module and its native tests
    python3-pytest python3-venv python3-setuptools python3-wheel   # the Python suites and pip install
    libbcm2835-dev dpkg-dev   # libbcm2835: its header, and its source package built with -fPIC
    clang libclang-rt-dev valgrind   # the fuzzers, the sanitizers and memcheck
    strace   # that the module makes no scheduling call unless asked
    mosquitto mosquitto-clients python3-paho-mqtt python3-prometheus-client python3-mypy systemd openssl prometheus   # the hygrolet command's tests
    qemu-user-static binfmt-support mmdebstrap   # the arm64 and armhf suites under emulation
    qemu-system-arm cpio g++-aarch64-linux-gnu g++-arm-linux-gnueabihf device-tree-compiler   # the emulated Raspberry Pi 3
    debhelper dh-python pybuild-plugin-pyproject python3-all-dev lintian   # the Debian package's build and lintian
    systemd-container   # the services under systemd as PID 1 (systemd-nspawn)
    python3-yaml buildah podman   # the Home Assistant app's files, as the Supervisor reads them, and its image
)
bench=("${demo[@]}" libbenchmark-dev python3-matplotlib)

case "${1:-tests}" in
    demo) packages=("${demo[@]}") ;;
    tests) packages=("${tests[@]}") ;;
    bench) packages=("${bench[@]}") ;;
    *) echo "usage: $0 [demo|tests|bench]" >&2; exit 2 ;;
esac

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
