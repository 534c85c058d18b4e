#!/usr/bin/env bash
# The Home Assistant app's image, built from ha-app/Dockerfile as the
# Supervisor builds it, then run here (tests/app/app_check.py): with a
# stand-in Supervisor on loopback, a real Mosquitto that wants the service's
# password, a Raspberry Pi 4's device tree where the app is given one
# (/device-tree) and a register page without a sensor (/dev/gpiomem: /dev/zero's
# numbers). Discovery and the diagnostics must arrive, and bad options must
# stop it with one line.
#
# No image registry is reachable here: the base image is a stand-in, a
# bookworm root (scripts/arm-rootfs.sh amd64) imported under the name the
# Dockerfile's FROM gives. buildah builds it (--isolation chroot: podman's
# runtime is refused its rlimits on this machine), and systemd-nspawn runs the
# image's root, mounted by buildah. The source reaches the build as the
# release archive would: git archive of HEAD, beside the Dockerfile in a copy
# of ha-app/.
# Needs root and the network for apt, in the build as on the Supervisor's.
set -u
cd "$(dirname "$0")/.." || exit 1
for tool in buildah podman systemd-nspawn; do
    command -v "$tool" >/dev/null || { echo "app-check.sh: $tool missing: scripts/install-deps.sh"; exit 1; }
done
base=$(sed -n 's/^ARG BUILD_FROM=//p' ha-app/Dockerfile)
version=$(sed -n 's/^version: "\(.*\)"$/\1/p' ha-app/config.yaml)
image=localhost/hygrolet-app-check:$version
work=$PWD/build/app-check
container=
started=$SECONDS

# The container first: an image a container was made from cannot be removed.
finish() {
    if [ -n "$container" ]; then
        buildah umount "$container" >/dev/null 2>&1
        buildah rm "$container" >/dev/null 2>&1
    fi
    buildah rmi "$image" >/dev/null 2>&1
}
trap finish EXIT
rm -rf "$work" && mkdir -p "$work/context" || exit 1

# The base, once: a bookworm root with ca-certificates, as Home Assistant's
# base images are Debian bookworm.
if ! podman image exists "$base"; then
    root=$(scripts/arm-rootfs.sh amd64 ca-certificates) || exit 1
    tar -C "$root" --exclude=./.complete -c . | podman import --quiet - "$base" >/dev/null || exit 1
fi

cp -a ha-app/. "$work/context/" &&
    git archive --prefix=hygrolet/ -o "$work/context/source.tar.gz" HEAD || exit 1
echo "building $image from ha-app/Dockerfile on $base"
if ! buildah bud --isolation chroot --pull=never --layers=false --build-arg BUILD_VERSION="$version" \
        -t "$image" "$work/context" >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    echo "app check: FAIL (the image did not build)"
    exit 1
fi
echo "built in $((SECONDS - started)) s: $(podman image inspect --format '{{.Size}}' "$image" | awk '{ printf "%d MB", $1 / 1e6 }')"

container=$(buildah from --pull=never "$image") && root=$(buildah mount "$container") || exit 1
# nspawn keeps its state in /run/systemd/nspawn, on a tmpfs: where the host
# runs no systemd of its own, one of ours (as the service check does).
if [ ! -d /run/systemd/system ] && ! mountpoint -q /run/systemd; then
    mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd || exit 1
fi
PYTHONPATH=tests/python/fleet /usr/bin/python3 tests/app/app_check.py "$root" "$work"
status=$?
echo "app check: $([ "$status" -eq 0 ] && echo PASS || echo FAIL) in $((SECONDS - started)) s"
exit "$status"
