#!/usr/bin/env bash
# Makes, or finds in the cache, a Debian bookworm root filesystem for an ARM
# architecture, and prints its path:
#   arm-rootfs.sh arm64|armhf
#   arm-rootfs.sh ARCH PACKAGES   a root with these packages only (comma-separated)
#                                 beside apt: scripts/package-test.sh installs
#                                 the Debian package into an amd64 one
# The cache (~/.cache/hygrolet/, or $HYGROLET_CACHE) is keyed by the
# architecture, the suite and the package list, so a second run downloads
# nothing. Programs in it run through qemu-user and binfmt_misc
# (scripts/arm-binfmt.sh). Needs root, as mmdebstrap's default mode does.
set -eu

arch=$1
suite=bookworm
# What the hygsim build, the native tests and the Python suite need; ccache
# keeps the compiler's work in the cached tree, since compiling is most of the
# time that emulation takes. The arm64 kernel and busybox that the emulated
# board boots are fetched from inside it with apt-get download (the host's apt
# knows no arm64). Then the Debian package's build dependencies (debian/control),
# and systemd, as on a board, for its units: scripts/package-test.sh builds
# and installs the package in a copy of the root.
packages=${2:-build-essential,cmake,ccache,python3-dev,libgtest-dev,python3-pytest,debhelper,dh-python,pybuild-plugin-pyproject,python3-all-dev,python3-setuptools,python3-wheel,systemd}

cache=${HYGROLET_CACHE:-$HOME/.cache/hygrolet}
key=$(printf '%s %s %s' "$arch" "$suite" "$packages" | sha256sum | cut -c1-12)
dir="$cache/rootfs-$arch-$key"

if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir" "$dir.tmp"
    mkdir -p "$cache"
    echo "making the $arch root filesystem in $dir (about 5-8 minutes)" >&2
    mmdebstrap --quiet --arch="$arch" --variant=apt --include="$packages" \
        "$suite" "$dir.tmp" http://deb.debian.org/debian >&2
    mv "$dir.tmp" "$dir"
    touch "$dir/.complete"
fi
echo "$dir"
