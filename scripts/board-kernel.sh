#!/usr/bin/env bash
# Fetches, or finds in the cache, what the emulated Raspberry Pi 3 boots:
# Debian bookworm's arm64 kernel, its raspi3b device tree, the kernel's dht11
# driver and the IIO core it needs (modules), and busybox, all from Debian's
# packages; prints the folder that holds them. The packages are
# downloaded with the arm64 root filesystem's apt (scripts/arm-rootfs.sh),
# which needs root the first time.
set -eu
cd "$(dirname "$0")/.."
cache=${HYGROLET_CACHE:-$HOME/.cache/hygrolet}
kernel_dir="$cache/board-kernel-bookworm-arm64-dht11"
if [ ! -f "$kernel_dir/.complete" ]; then
    root=$(scripts/arm-rootfs.sh arm64)
    rm -rf "$kernel_dir" && mkdir -p "$kernel_dir"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    chroot "$root" sh -c 'apt-get update -qq && rm -rf /tmp/debs && mkdir /tmp/debs && cd /tmp/debs &&
        kernel=$(apt-cache depends linux-image-arm64 | sed -n "s/^ *Depends: \(linux-image-[0-9].*-arm64\)$/\1/p" | head -n 1) &&
        echo "downloading $kernel and busybox-static" &&
        apt-get download -qq -o APT::Sandbox::User=root "$kernel" busybox-static' >&2
    for deb in "$root"/tmp/debs/*.deb; do dpkg-deb -x "$deb" "$kernel_dir/x"; done
    cp "$kernel_dir"/x/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    cp "$kernel_dir"/x/usr/lib/linux-image-*/broadcom/bcm2837-rpi-3-b.dtb "$kernel_dir/"
    cp "$kernel_dir/x/bin/busybox" "$kernel_dir/"
    cp "$kernel_dir"/x/lib/modules/*/kernel/drivers/iio/industrialio.ko "$kernel_dir/"
    cp "$kernel_dir"/x/lib/modules/*/kernel/drivers/iio/humidity/dht11.ko "$kernel_dir/"
    basename "$kernel_dir"/x/boot/vmlinuz-* >"$kernel_dir/version"
    rm -rf "$kernel_dir/x" "$root/tmp/debs"
    touch "$kernel_dir/.complete"
fi
echo "$kernel_dir"
