#!/bin/sh
# The soak (tests/soak/soak.py): the MQTT publisher and the exporter on the
# simulated board against a real Mosquitto, with broker restarts, silent
# sensors and scrapes, for 100,000 readings unless told otherwise.
#   scripts/soak.sh [--readings N] [--restart-every N] [--samples FILE]
# Needs the simulated build (build/hygsim), mosquitto, python3-paho-mqtt and
# python3-prometheus-client.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HYGROLET_BUILD:-$root/build/hygsim}
PYTHONPATH=$build:$root/python:$root/tests/python/hygsim:$root/tests/python/fleet
export PYTHONPATH
exec /usr/bin/python3 "$root/tests/soak/soak.py" "$@"
