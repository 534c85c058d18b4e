#!/usr/bin/env bash
# Runs a shell command inside an ARM root filesystem (scripts/arm-rootfs.sh),
# on a copy of this source tree at /hygrolet, with /proc and /dev mounted:
#   in-arm-rootfs.sh arm64|armhf 'COMMAND'
# The copy is made afresh each time; the build folder is not copied.
set -eu
cd "$(dirname "$0")/.."
root=$(scripts/arm-rootfs.sh "$1")

unmount() {
    umount -R "$root/dev" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || true
}
trap unmount EXIT
rm -rf "$root/hygrolet"
mkdir -p "$root/hygrolet"
tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$root/hygrolet"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /bin/sh -c "cd /hygrolet && $2"
