#!/usr/bin/env bash
# Boots QEMU's Raspberry Pi 3 (raspi3b) on Debian's own arm64 kernel and its
# device tree, with an initramfs of busybox and the board check program built
# statically for aarch64 and for armhf (the arm64 kernel runs 32-bit programs),
# once per kernel command line:
#   relaxed   iomem=relaxed: /dev/mem may map the GPIO block; the registers,
#             then the character device
#   default   Debian's default: /dev/mem refuses the block, and there is no
#             /dev/gpiomem; the character device, /dev/gpiochip0
#   driver    the same, with a dht11 node for line 4 added to the device tree:
#             the kernel's own dht11 driver (its module, with the IIO core's,
#             loaded by the initramfs) owns line 4, and the character device
#             measures line 17
# The guest prints an end marker; this script stops QEMU itself (the machine
# cannot power off) and bounds each boot in time. Prints the console's lines
# from the programs, and checks them.
# Needs: the kernel (scripts/board-kernel.sh), qemu-system-aarch64, the cross
# compilers, cpio, fdtput (device-tree-compiler).
set -eu
cd "$(dirname "$0")/.."
work=build/emulated-board
boot_bound_s=${HYGROLET_BOOT_SECONDS:-240}
end_marker=HYGROLET-BOARD-END
rm -rf "$work"
mkdir -p "$work"

kernel_dir=$(scripts/board-kernel.sh)
echo "kernel: $(cat "$kernel_dir/version")"

# The check program, static, for each architecture.
initramfs="$work/initramfs"
mkdir -p "$initramfs/bin"
for target in aarch64-linux-gnu arm-linux-gnueabihf; do
    dir="$work/build-$target"
    name=aarch64
    [ "$target" = arm-linux-gnueabihf ] && name=armhf
    if ! { cmake -S . -B "$dir" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_C_COMPILER="$target-gcc" \
            -DCMAKE_CXX_COMPILER="$target-g++" -DHYGROLET_GPIO=builtin -DHYGROLET_PYTHON=OFF \
            -DBUILD_TESTING=OFF -DHYGROLET_BOARD_CHECK=ON >"$dir.log" 2>&1 &&
            cmake --build "$dir" -j "$(nproc)" --target board_check >>"$dir.log" 2>&1; }; then
        cat "$dir.log"
        exit 1
    fi
    cp "$dir/board_check" "$initramfs/board_check-$name"
done
cp "$kernel_dir/busybox" "$initramfs/bin/busybox"
cp "$kernel_dir/industrialio.ko" "$kernel_dir/dht11.ko" "$initramfs/"

# The device tree with a dht11 node on line 4 of the SoC's GPIO controller.
cp "$kernel_dir/bcm2837-rpi-3-b.dtb" "$work/dht11.dtb"
gpio_phandle=$(fdtget -t x "$work/dht11.dtb" /soc/gpio@7e200000 phandle)
fdtput -c "$work/dht11.dtb" /dht11@4
fdtput -t s "$work/dht11.dtb" /dht11@4 compatible dht11
fdtput -t x "$work/dht11.dtb" /dht11@4 gpios "$gpio_phandle" 4 0
cat >"$initramfs/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /run/lock
# The driver binds only where the device tree has a dht11 node.
insmod /industrialio.ko && insmod /dht11.ko
echo "cmdline: \$(cat /proc/cmdline)"
echo "devices: \$(ls /dev | grep -E '^(gpiomem|gpiochip|mem$)' | tr '\n' ' ')"
/board_check-aarch64 2>&1
/board_check-armhf 2>&1
echo $end_marker
exec sleep 100000
EOF
chmod +x "$initramfs/init"
(cd "$initramfs" && mkdir -p proc sys dev && find . | cpio -o -H newc --quiet | gzip) >"$work/initramfs.cpio.gz"

boot() {  # boot NAME DTB EXTRA_CMDLINE: the console in $work/NAME.log
    local log="$work/$1.log" start=$SECONDS
    qemu-system-aarch64 -M raspi3b -kernel "$kernel_dir/vmlinuz" -dtb "$2" \
        -initrd "$work/initramfs.cpio.gz" -append "console=ttyAMA0 rdinit=/init quiet $3" \
        -display none -monitor none -serial stdio </dev/null >"$log" 2>&1 &
    local qemu=$!
    while ! grep -q "^$end_marker" "$log"; do
        if ! kill -0 $qemu 2>/dev/null || [ $((SECONDS - start)) -ge "$boot_bound_s" ]; then
            break
        fi
        sleep 1
    done
    kill $qemu 2>/dev/null || true
    wait $qemu 2>/dev/null || true
    tr -d '\r' <"$log" >"$log.txt"
    echo "--- $1 command line ($((SECONDS - start)) s):"
    grep -E '^(cmdline|devices|aarch64|armhf|hygrolet)' "$log.txt" || true
    grep -q "^$end_marker" "$log.txt" || { echo "no end marker within ${boot_bound_s} s"; tail -n 20 "$log.txt"; return 1; }
}

failed=0
expect() {  # expect LOG PATTERN WHAT
    if ! grep -qE "$2" "$work/$1.log.txt"; then
        echo "FAILED: $3"
        failed=1
    fi
}

chardev_expected() {  # chardev_expected LOG ARCH LINE
    expect "$1" "^$2: init: 1 \(chardev, /dev/gpiochip0 \"pinctrl-bcm2835\", 54 lines\)" \
        "$2: init() opens the character device ($1)"
    expect "$1" "^$2: chardev: line $3 while measuring: used by \"hygrolet\"" "$2: the line is hygrolet's while measuring ($1)"
    # No answer (-3), not a refusal (-18): the kernel took the request for
    # falling edges and watched the line.
    expect "$1" "^$2: chardev: readDHT\(22, $3\): -3 .* line released, an input" \
        "$2: readDHT with no sensor, the request for falling edges taken ($1)"
    expect "$1" "^$2: chardev: another process, while the line is held: -14 \(line busy\)" "$2: line busy ($1)"
    expect "$1" "^$2: checks failed: 0" "$2: every check ($1)"
}

dtb="$kernel_dir/bcm2837-rpi-3-b.dtb"
boot relaxed "$dtb" iomem=relaxed || failed=1
for arch in aarch64 armhf; do
    expect relaxed "^$arch: init: 1 \(registers\)" "$arch: init() maps the GPIO block with iomem=relaxed"
    expect relaxed "^$arch: readDHT\(22, 4\): -" "$arch: readDHT with no sensor"
    chardev_expected relaxed $arch 4
done

boot default "$dtb" "" || failed=1
for arch in aarch64 armhf; do
    chardev_expected default $arch 4
done

boot driver "$work/dht11.dtb" "" || failed=1
for arch in aarch64 armhf; do
    expect driver "^$arch: driver: source: kernel dht11 driver \(iio:device[0-9]+\), line 4" \
        "$arch: init() finds the driver's device for line 4"
    expect driver "^$arch: driver: readDHT\(22, 4\): -21 " "$arch: the driver's no-answer failure"
    expect driver "^$arch: driver: line 4: used by \"dht11" "$arch: the character device shows line 4 the driver's"
    chardev_expected driver $arch 17
done

[ $failed -eq 0 ] && echo "emulated board: as expected"
exit $failed
