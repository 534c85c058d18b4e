#!/usr/bin/env bash
# Builds the module on the simulated board (a DHT22 on GPIO 4 at 35.1 C and
# 65.2 %) and takes a reading with the example script.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
mkdir -p build
cmake -S . -B build/demo -DHYGROLET_GPIO=hygsim -DBUILD_TESTING=OFF -DPython_EXECUTABLE=/usr/bin/python3 >build/demo.configure.log
cmake --build build/demo -j "$(nproc)" >build/demo.build.log
PYTHONPATH=build/demo /usr/bin/python3 examples/read_sensor.py 22 4
