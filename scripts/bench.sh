#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints their figures against the goals.
set -eu
status=0
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHYGROLET_BENCH=ON -DHYGROLET_GPIO=sim \
    -DBUILD_TESTING=OFF -DPython_EXECUTABLE=/usr/bin/python3 >build/bench.configure.log
cmake --build build/bench -j "$(nproc)" >build/bench.build.log
/usr/bin/python3 bench/report.py build/bench || status=$?

echo
echo "Decode window (chart: docs/decode_window.png)"
build/bench/bench/decode_window >build/decode_window.csv
/usr/bin/python3 bench/plot_decode_window.py build/decode_window.csv docs/decode_window.png
exit "$status"
