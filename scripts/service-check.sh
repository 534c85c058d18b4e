#!/usr/bin/env bash
# The service as a board runs it: systemd as PID 1 (systemd-nspawn --boot) in
# a copy of the fresh amd64 bookworm root, with the Debian package that
# scripts/package-test.sh amd64 built (build/package-test/amd64/) and Debian's
# Mosquitto installed by apt. The container is given a Raspberry Pi 4's
# device tree at /sys/firmware/devicetree/base (no /proc/device-tree, which
# the unit's sandbox hides anyway) and a /dev/gpiomem (a character device that
# can be mapped: /dev/zero's numbers, so it holds no sensor). There:
#   - `systemctl start hygrolet`, with [exporter] and [mqtt] in the
#     configuration, is one process that serves /metrics (hygrolet_build_info,
#     the sensor's measurements counted by what failed them) and publishes
#     the retained inventory, the Home Assistant discovery of the sensor's
#     diagnostic entities under the installation's id, and its diagnostics,
#     which say why it gives no reading; the id is kept in the state
#     directory, and is the machine's app-specific id as systemd-id128
#     derives it, not the machine id;
#   - an auto sensor publishes its diagnostics too;
#   - `systemctl enable --now hygrolet-mqtt hygrolet-exporter`, the earlier
#     units' names, with a sensor whose supply is switched (power=), runs the
#     one unit: one process, not restarted;
#   - an upgrade from the two earlier units, both enabled and running (their
#     files put back as they were, then the package installed again):
#     postinst leaves one process, the one unit enabled in their place;
#   - hygrolet-diagnose, run by a copy of the unit (its sandbox, another
#     ExecStart), measures through the register source on /dev/gpiomem,
#     asking for real time (whether real time is granted is the board's
#     kernel's to show: see below);
#   - on a board that is not a Raspberry Pi, with a /dev/gpiochip0 for the
#     gpio group, the command in the unit's sandbox turns to the GPIO
#     character device. This kernel has no GPIO chip (nor the gpiochip device
#     group in /proc/devices): the node's major is one that no driver holds,
#     so the open that passes the sandbox fails in the kernel, ENXIO. Where
#     the container enforces the unit's DevicePolicy= (a probe unit says,
#     and the check prints which), DeviceAllow=char-gpiochip allows nothing
#     on such a kernel and the open is refused, EPERM, as it should be; a
#     real chip's measurement is the board's to show (docs/testing.md).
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
inside sh -c 'apt-get update -q >/debs/install.log 2>&1 &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q /debs/*.deb mosquitto mosquitto-clients >>/debs/install.log 2>&1' ||
    { cat "$work/root/debs/install.log"; exit 1; }
# The board's device tree where the kernel shows it: this host has none, so
# a tmpfs takes /sys/firmware's place, in the container alone.
inside sh -c 'mount -t tmpfs -o mode=0755 tmpfs /sys/firmware && mkdir -p /sys/firmware/devicetree &&
    cp -r /run/board-tree /sys/firmware/devicetree/base && mount -o remount,ro /sys/firmware' || exit 1
# /dev/gpiomem as udev would make it for the gpio group.
inside sh -c 'mknod -m 0660 /dev/gpiomem c 1 5 && chgrp gpio /dev/gpiomem' || exit 1
# Debian's Mosquitto as a new user has it: local connections, no password
# (the package's password file is empty).
inside systemctl start mosquitto

configure() {  # configure LINE...: the configuration file, a line each
    printf '%s\n' "$@" | inside tee /etc/hygrolet/hygrolet.conf >/dev/null
}
# The hygrolet commands running in the container, by PID: argv[1] is the script.
hygrolet_pids() {
    inside python3 -c '
import os
for pid in sorted(p for p in os.listdir("/proc") if p.isdigit()):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        continue
    if argv[1:2] == [b"/usr/bin/hygrolet"]:
        print(pid)'
}
one_process() {  # one hygrolet process in the container, hygrolet.service's main one
    local main pids
    main=$(inside systemctl show -P MainPID hygrolet.service)
    pids=$(hygrolet_pids)
    echo "hygrolet processes: $(tr '\n' ' ' <<<"$pids")(hygrolet.service's main PID $main)"
    [ "$main" != 0 ] && [ "$pids" = "$main" ]
}
retained() { inside timeout 60 mosquitto_sub -h 127.0.0.1 -C 1 -t "$1"; }
json_field() {  # json_field KEY: of the JSON object on standard input
    python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"
}
is() {  # is WANTED COMMAND...: the command prints WANTED
    local said
    said=$("${@:2}" 2>&1)
    [ "$said" = "$1" ] || { echo "'${*:2}' said '$said', not '$1'"; return 1; }
}

# The one unit with both outputs: the exporter serves /metrics and measures,
# and the MQTT output, with the same readings, publishes Home Assistant's
# discovery of the sensor's diagnostic entities and retained diagnostics
# that say why this sensor gives no reading.
configure '[sensors]' 'kitchen = 22:4' '[exporter]' 'address = 127.0.0.1' 'port = 9101' \
    '[mqtt]' 'broker = mqtt://127.0.0.1' 'node = board'
inside systemctl start hygrolet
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
inventory=$(retained hygrolet/board/inventory)
echo "inventory: $inventory"
id12=$(json_field installation <<<"$inventory")
config=$(retained "homeassistant/sensor/hygrolet_${id12}_gpio4_last_attempt/config")
diagnostics=$(retained hygrolet/board/dht22_4/diagnostics)
echo "diagnostics: $diagnostics"
check "Home Assistant discovers the sensor's last attempt as a diagnostic entity, under the installation's id" \
    grep -q '"entity_category": "diagnostic"' <<<"$config"
check "the diagnostics name the register source and why there is no reading" \
    grep -E '"last_attempt": "(no answer|too few bits)".*"source": "registers"' <<<"$diagnostics"
check "one process serves both outputs" one_process
installation=$(inside cat /var/lib/hygrolet/installation-id)
machine=$(inside cat /etc/machine-id)
application=$(inside python3 -c 'from hygrolet_fleet.identity import APPLICATION_ID; print(APPLICATION_ID.hex)')
check "the state directory is the dynamic user's, /var/lib/private/hygrolet" is private/hygrolet inside readlink /var/lib/hygrolet
check "the installation id kept there is the machine's app-specific id (systemd-id128), not the machine id" \
    sh -c '[ "$1" != "$2" ] && [ "$1" = "$3" ]' sh "$installation" "$machine" \
    "$(inside systemd-id128 machine-id --app-specific="$application")"
check "the inventory names the installation by the id's first 12 digits" is "${installation:0:12}" echo "$id12"
check "hygrolet.service is active" inside systemctl is-active hygrolet

# An auto sensor beside it: its diagnostics, and its entities under its line.
configure '[sensors]' 'kitchen = 22:4' 'attic = auto:17' '[exporter]' 'address = 127.0.0.1' 'port = 9101' \
    '[mqtt]' 'broker = mqtt://127.0.0.1' 'node = board'
inside systemctl restart hygrolet
auto=$(retained hygrolet/board/auto_17/diagnostics)
echo "auto sensor's diagnostics: $auto"
check "an auto sensor's diagnostics name the register source and why there is no reading" \
    grep -E '"last_attempt": "(no answer|too few bits)".*"source": "registers"' <<<"$auto"
check "Home Assistant discovers the auto sensor's last attempt" \
    grep -q '"entity_category": "diagnostic"' <<<"$(retained "homeassistant/sensor/hygrolet_${id12}_gpio17_last_attempt/config")"
inside systemctl stop hygrolet

# The earlier units' names, both enabled as before, with a sensor whose supply
# line the command switches: one unit, one process, nothing restarting.
configure '[sensors]' 'kitchen = 22:4 power=17' '[exporter]' 'address = 127.0.0.1' 'port = 9101' \
    '[mqtt]' 'broker = mqtt://127.0.0.1' 'node = board'
inside systemctl enable --now hygrolet-mqtt hygrolet-exporter
sleep 15  # past RestartSec=10
check "enable --now hygrolet-mqtt hygrolet-exporter: one process, hygrolet.service's" one_process
check "hygrolet-mqtt.service is hygrolet.service" is hygrolet.service inside systemctl show -P Id hygrolet-mqtt.service
check "hygrolet-exporter.service is hygrolet.service" is hygrolet.service inside systemctl show -P Id hygrolet-exporter.service
check "it is active and was not restarted (NRestarts=0)" \
    is "active 0" echo "$(inside systemctl is-active hygrolet.service) $(inside systemctl show -P NRestarts hygrolet.service)"
check "enabling the aliases enabled hygrolet.service" is enabled inside systemctl is-enabled hygrolet.service
inside systemctl disable --now hygrolet-mqtt hygrolet-exporter
check "disabling them disabled it" is disabled inside systemctl is-enabled hygrolet.service

# An upgrade from the two earlier units: their files as they were (this
# unit, but for the command each ran and the state directory), both enabled
# and running, two processes; then the package installed again, as apt
# upgrades it, and postinst finds them.
for earlier in mqtt exporter; do
    inside rm /lib/systemd/system/hygrolet-$earlier.service
    sed -e "s|^ExecStart=.*|ExecStart=/usr/bin/hygrolet $earlier|" -e '/^StateDirectory=/d' \
        "$work/root/lib/systemd/system/hygrolet.service" >"$work/root/lib/systemd/system/hygrolet-$earlier.service"
done
inside systemctl daemon-reload
inside systemctl enable --now hygrolet-mqtt hygrolet-exporter 2>/dev/null
sleep 3
before=$(hygrolet_pids | wc -l)
check "before the upgrade: the two earlier units, two processes" is 2 echo "$before"
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall /debs/hygrolet_*.deb >>/debs/install.log 2>&1' ||
    { cat "$work/root/debs/install.log"; exit 1; }
sleep 3
check "after it: one process, hygrolet.service's" one_process
check "hygrolet.service is enabled in their place" is enabled inside systemctl is-enabled hygrolet.service
check "the earlier names are its aliases again" \
    is "$(printf 'hygrolet.service\n\nhygrolet.service')" inside systemctl show -P Id hygrolet-mqtt.service hygrolet-exporter.service
check "no link of the earlier units is left in multi-user.target.wants" \
    sh -c '! ls "$1"/hygrolet-*.service 2>/dev/null' sh "$work/root/etc/systemd/system/multi-user.target.wants"
inside systemctl disable --now hygrolet

# The unit itself, running one reading instead: its sandbox, for a reading
# that says what measured it.
sed -e 's|^ExecStart=.*|Environment=HYGROLET_REALTIME=1\nExecStart=/usr/bin/hygrolet-diagnose 22 4|' -e 's|^Type=.*|Type=oneshot|' \
    -e '/^Restart/d' -e '/^\[Install\]/,$d' "$work/root/lib/systemd/system/hygrolet.service" \
    >"$work/root/etc/systemd/system/hygrolet-read-check.service"
inside systemctl daemon-reload
inside systemctl start hygrolet-read-check
read=$(inside journalctl -u hygrolet-read-check --no-pager -q -o cat)
echo "hygrolet-diagnose 22 4 in the unit's sandbox:"; echo "$read"
check "the register source measures in the sandbox" grep -q '^source: registers, line 4' <<<"$read"
# Real time: asked for; whether the kernel grants it to a service is the
# board's to show (a kernel with RT group scheduling gives a service's cgroup
# none, and in this container the unit's LimitRTPRIO may not take).
check "the capture asks for real time" grep -q -E '^real-time capture: (SCHED_FIFO 10|not permitted)' <<<"$read"

# A board that is not a Raspberry Pi, with a GPIO character device for the
# gpio group: a major that no driver holds, as this kernel has no GPIO.
printf 'pine64,rockpro64-v2.1\0pine64,rockpro64\0rockchip,rk3399\0' >"$work/tree/compatible"
printf 'Pine64 RockPro64 v2.1\0' >"$work/tree/model"
inside sh -c 'mount -o remount,rw /sys/firmware && cp /run/board-tree/compatible /run/board-tree/model /sys/firmware/devicetree/base/ &&
    mount -o remount,ro /sys/firmware' || exit 1
major=$(awk '/^Character/ { c = 1; next } /^$/ { c = 0 } c { print $1 }' /proc/devices |
    sort -n | awk 'BEGIN { m = 234 } $1 == m { m++ } END { print m }')
inside sh -c "mknod -m 0660 /dev/gpiochip0 c $major 0 && chgrp gpio /dev/gpiochip0" || exit 1
# Whether this container enforces a unit's DevicePolicy= at all.
printf '%s\n' '[Service]' 'Type=oneshot' 'DevicePolicy=closed' 'ExecStart=/bin/sh -c "head -c 1 /dev/zero >/dev/null"' \
    >"$work/root/etc/systemd/system/hygrolet-device-policy.service"
inside systemctl daemon-reload
if inside systemctl start hygrolet-device-policy 2>/dev/null; then
    refusal="No such device or address"
    echo "note: this container does not enforce DevicePolicy= (a unit with DevicePolicy=closed read /dev/zero): the"
    echo "  unit's device lines are not shown here; the open of /dev/gpiochip0 passes the sandbox and fails in the kernel"
else
    refusal="Operation not permitted"
    echo "note: this container enforces DevicePolicy=; with no gpiochip group in /proc/devices, char-gpiochip allows nothing"
fi
configure '[sensors]' 'kitchen = 22:4' '[exporter]' 'address = 127.0.0.1' 'port = 9101'
inside systemctl start hygrolet
for _ in $(seq 20); do
    said=$(inside journalctl -u hygrolet --no-pager -q -o cat | grep 'no GPIO access') && break
    sleep 1
done
echo "on the RockPro64: ${said:-nothing}"
check "the register source is not chosen on a board that is not a Raspberry Pi" \
    grep -q 'registers: /sys/firmware/devicetree/base/compatible names no BCM2835-family chip' <<<"${said:-}"
check "the character device is tried: /dev/gpiochip0: $refusal" grep -q "chardev: /dev/gpiochip0: $refusal" <<<"${said:-}"
check "the command says so with its status for no GPIO access (3)" is 3 inside systemctl show -P ExecMainStatus hygrolet
inside systemctl stop hygrolet
inside journalctl -u hygrolet --no-pager -q | tail -n 5
[ "$failed" -eq 0 ] && echo "service check: PASS" || echo "service check: FAIL"
exit "$failed"
