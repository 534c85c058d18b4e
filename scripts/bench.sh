#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints their figures against the goals.
set -eu
status=0
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
mkdir -p build
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHYGROLET_BENCH=ON -DHYGROLET_GPIO=hygsim \
    -DBUILD_TESTING=OFF -DPython_EXECUTABLE=/usr/bin/python3 >build/bench.configure.log
cmake --build build/bench -j "$(nproc)" >build/bench.build.log
/usr/bin/python3 bench/report.py build/bench || status=$?

echo
echo "Readings under load: the register source on this machine's scheduler (hygsim's real clock)"
# HYGROLET_LOAD_READINGS readings and HYGROLET_LOAD_WINDOWS busy windows per
# case, about half a second each: run it on an otherwise idle machine.
build/bench/bench/under_load "${HYGROLET_LOAD_READINGS:-200}" "${HYGROLET_LOAD_WINDOWS:-100}"

echo
echo "The register source against hygsim's preemption model (docs/load_sweeps.md)"
build/bench/bench/decode_window load "${HYGROLET_LOAD_TRIALS:-2000}" | tee build/decode_window_load.csv

echo
echo "Decode window (chart: docs/decode_window.png)"
# HYGROLET_STALL_TRIALS readings per cost with stalls (46000 over the 22 costs
# from 25 ns make a million; that takes about 8 minutes a sensor).
build/bench/bench/decode_window 1000 "${HYGROLET_STALL_TRIALS:-2000}" >build/decode_window.csv
# The character device's sweeps: HYGROLET_CHARDEV_TRIALS readings per sensor
# and point (20000 take about an hour and a half on two cores; the goals'
# points alone: decode_window chardev 20000 0 FAULT).
build/bench/bench/decode_window chardev "${HYGROLET_CHARDEV_TRIALS:-20000}" >build/decode_window_chardev.csv
/usr/bin/python3 bench/plot_decode_window.py build/decode_window.csv build/decode_window_chardev.csv \
    docs/decode_window.png
exit "$status"
