#!/usr/bin/env bash
# The services as a board runs them: systemd as PID 1 (systemd-nspawn --boot)
# in a copy of the fresh amd64 bookworm root, with the Debian package that
# scripts/package-test.sh amd64 built (build/package-test/amd64/) installed by
# apt. The container is given a Raspberry Pi 4's device tree at
# /sys/firmware/devicetree/base (no /proc/device-tree, which the units' sandbox
# hides anyway) and a /dev/gpiomem (a character device that
# can be mapped: /dev/zero's numbers, so it holds no sensor). There:
#   - `systemctl start hygrolet-exporter` serves /metrics with
#     hygrolet_build_info and counts the sensor's measurements by what failed
#     them, and stays active;
#   - `systemctl start hygrolet-mqtt`, with Debian's Mosquitto on the board,
#     publishes the Home Assistant discovery of the sensor's diagnostic
#     entities and its diagnostics, which say why it gives no reading;
#   - hygrolet-diagnose, run by a copy of the exporter's unit (its sandbox,
#     another ExecStart), measures through the register source on
#     /dev/gpiomem, asking for real time: the board is seen through the
#     sandbox, and the device is allowed by it (whether real time is granted
#     is the board's kernel's to show: see below).
# Needs root, systemd-nspawn (systemd-container) and the network for apt.
set -u
cd "$(dirname "$0")/.." || exit 1
debs=$PWD/build/package-test/amd64
ls "$debs"/hygrolet_*_amd64.deb "$debs"/python3-hygrolet_*_amd64.deb >/dev/null || {
    echo "service-check.sh: no packages in $debs: run scripts/package-test.sh amd64 first"; exit 1; }
command -v systemd-nspawn >/dev/null || apt-get install -y systemd-container >/dev/null || exit 1
fresh=$(scripts/arm-rootfs.sh amd64 systemd,ca-certificates) || exit 1

work=$PWD/build/service-check
container=
finish() {
    # nspawn halts the container on the first SIGTERM, and ends it at once on the second.
    if [ -n "${nspawn:-}" ]; then
        kill "$nspawn" 2>/dev/null
        for _ in $(seq 20); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.5; done
        kill "$nspawn" 2>/dev/null
        wait "$nspawn" 2>/dev/null
    fi
    awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r | while read -r m; do umount -l "$m"; done
}
trap finish EXIT
finish
rm -rf "$work" && mkdir -p "$work/tree/soc" || exit 1
cp -a "$fresh" "$work/root" && mkdir "$work/root/debs" &&
    cp "$debs"/hygrolet_*_amd64.deb "$debs"/python3-hygrolet_*_amd64.deb "$work/root/debs/" || exit 1
ln -sf /lib/systemd/systemd "$work/root/sbin/init"

# A Raspberry Pi 4: its compatible strings, NUL-separated as the kernel gives them.
printf 'raspberrypi,4-model-b\0brcm,bcm2711\0' >"$work/tree/compatible"
printf 'Raspberry Pi 4 Model B Rev 1.4\0' >"$work/tree/model"

# nspawn keeps its state in /run/systemd/nspawn, on a tmpfs: where the host
# runs no systemd of its own (no /run/systemd/system), one of ours.
if [ ! -d /run/systemd/system ] && ! mountpoint -q /run/systemd; then
    mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd || exit 1
fi
systemd-nspawn -D "$work/root" --boot --register=no --keep-unit --console=passive \
    --bind-ro="$work/tree:/run/board-tree" >"$work/boot.log" 2>&1 &
nspawn=$!
for _ in $(seq 60); do
    container=$(pgrep -P "$nspawn" | head -n 1)
    [ -n "$container" ] && nsenter -t "$container" -a systemctl is-system-running 2>/dev/null | grep -q -E 'running|degraded' && break
    sleep 1
done
inside() { nsenter -t "$container" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
inside systemctl is-system-running || { cat "$work/boot.log"; echo "service-check.sh: systemd did not come up"; exit 1; }

check() {  # check WHAT COMMAND...: prints WHAT, and the output on failure
    local said
    if said=$("${@:2}" 2>&1); then
        echo "ok: $1"
    else
        echo "FAILED: $1"; echo "$said"; failed=1
    fi
}
failed=0
inside sh -c 'apt-get update -q >/debs/install.log 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /debs/*.deb >>/debs/install.log 2>&1' ||
    { cat "$work/root/debs/install.log"; exit 1; }
# The board's device tree where the kernel shows it: this host has none, so
# a tmpfs takes /sys/firmware's place, in the container alone.
inside sh -c 'mount -t tmpfs -o mode=0755 tmpfs /sys/firmware && mkdir -p /sys/firmware/devicetree &&
    cp -r /run/board-tree /sys/firmware/devicetree/base && mount -o remount,ro /sys/firmware' || exit 1
# /dev/gpiomem as udev would make it for the gpio group.
inside sh -c 'mknod -m 0660 /dev/gpiomem c 1 5 && chgrp gpio /dev/gpiomem' || exit 1
inside sh -c 'printf "[sensors]\nkitchen = 22:4\n[exporter]\naddress = 127.0.0.1\nport = 9101\n" >/etc/hygrolet/hygrolet.conf'
inside systemctl start hygrolet-exporter
scrape() {
    inside python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen("http://127.0.0.1:9101/metrics", timeout=5).read().decode())'
}
# The sensor's failures, each by its status's name: a count of one that is not ok.
failures() { grep -E 'hygrolet_reads_total\{name="kitchen",result="[a-z_]+",sensor="22:4"\} [1-9]' | grep -v 'result="ok"'; }
for _ in $(seq 30); do
    metrics=$(scrape 2>/dev/null) && failures <<<"$metrics" >/dev/null && break
    sleep 1
done
check "the exporter serves /metrics with hygrolet_build_info" grep -E '^hygrolet_build_info\{' <<<"$metrics"
check "the exporter measures the sensor, and says why it fails" failures <<<"$metrics"
check "the exporter has the sensor's timestamp series before any reading" \
    grep -E '^hygrolet_last_reading_timestamp_seconds\{name="kitchen",sensor="22:4"\} 0' <<<"$metrics"
check "the exporter is active" inside systemctl is-active hygrolet-exporter
inside systemctl stop hygrolet-exporter
# The MQTT service as a new user sets it up, with Debian's Mosquitto on the
# board (local connections, no password: the package's empty password file):
# Home Assistant's discovery has the sensor's diagnostic entities, and the
# retained diagnostics say why this sensor gives no reading.
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q mosquitto mosquitto-clients >>/debs/install.log 2>&1' ||
    { cat "$work/root/debs/install.log"; exit 1; }
inside systemctl start mosquitto
inside sh -c 'printf "[sensors]\nkitchen = 22:4\n[mqtt]\nbroker = mqtt://127.0.0.1\nnode = board\n" >/etc/hygrolet/hygrolet.conf'
inside systemctl start hygrolet-mqtt
retained() { inside timeout 60 mosquitto_sub -h 127.0.0.1 -C 1 -t "$1"; }
config=$(retained homeassistant/sensor/board_dht22_4_last_attempt/config)
diagnostics=$(retained hygrolet/board/dht22_4/diagnostics)
echo "diagnostics: $diagnostics"
check "Home Assistant discovers the sensor's last attempt as a diagnostic entity" \
    grep -q '"entity_category": "diagnostic"' <<<"$config"
check "the diagnostics name the register source and why there is no reading" \
    grep -E '"last_attempt": "(no answer|too few bits)".*"source": "registers"' <<<"$diagnostics"
check "the MQTT service is active" inside systemctl is-active hygrolet-mqtt

# The exporter unit itself, running one reading instead: its sandbox, for a
# reading that says what measured it.
unit=$(ls "$work"/root/{usr/,}lib/systemd/system/hygrolet-exporter.service 2>/dev/null | head -n 1)
sed -e 's|^ExecStart=.*|Environment=HYGROLET_REALTIME=1\nExecStart=/usr/bin/hygrolet-diagnose 22 4|' -e 's|^Type=.*|Type=oneshot|' \
    -e '/^Restart/d' -e '/^\[Install\]/,$d' "$unit" >"$work/root/etc/systemd/system/hygrolet-read-check.service"
inside systemctl daemon-reload
inside systemctl start hygrolet-read-check
read=$(inside journalctl -u hygrolet-read-check --no-pager -q -o cat)
echo "hygrolet-diagnose 22 4 in the exporter's sandbox:"; echo "$read"
check "the register source measures in the sandbox" grep -q '^source: registers, line 4' <<<"$read"
# Real time: asked for; whether the kernel grants it to a service is the
# board's to show (a kernel with RT group scheduling gives a service's cgroup
# none, and in this container the unit's LimitRTPRIO may not take).
check "the capture asks for real time" grep -q -E '^real-time capture: (SCHED_FIFO 10|not permitted)' <<<"$read"
inside journalctl -u hygrolet-exporter --no-pager -q | tail -n 5
[ "$failed" -eq 0 ] && echo "service check: PASS" || echo "service check: FAIL"
exit "$failed"
