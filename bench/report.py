"""Runs the benchmarks in a build directory and prints their figures against
the goals: the line work against bare level reads (ratio of reads per second,
goal 0.90 or more), the time of a whole readDHT call, and the Python module's import, init() and read() on the
simulated board (goal for read(): at most 2 ms beyond its 520 ms of sleeping).

usage: python3 report.py BUILD_DIR
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def capture_medians(binary):
    """Reads per second, bare and in the line work; and the time of a whole
    readDHT call, in microseconds."""
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=10",
                          "--benchmark_report_aggregates_only=true"],
                         stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    return (medians["BareLevelReads"]["reads_per_s"], medians["CaptureLevelReads"]["reads_per_s"],
            medians["ReadDhtCalls"]["real_time"] / 1000.0)


def main():
    build = os.path.abspath(sys.argv[1])
    failed = False
    print("| GPIO layer | bare level reads/s | in the line work/s | ratio | goal | whole readDHT call |")
    print("|---|---|---|---|---|---|")
    for layer, label in (("builtin", "built-in BCM2835, over a memory page"),
                         ("rp1", "built-in RP1, over memory"), ("hygsim", "simulator")):
        bare, capture, call_us = capture_medians(os.path.join(build, "bench", "capture_bench_" + layer))
        ratio = capture / bare
        failed |= ratio < 0.90
        print("| %s | %.1f M | %.1f M | %.3f | >= 0.90 %s | %.1f us |"
              % (label, bare / 1e6, capture / 1e6, ratio, "met" if ratio >= 0.90 else "MISSED", call_us))

    env = dict(os.environ, PYTHONPATH=build)
    out = subprocess.run([sys.executable, os.path.join(HERE, "module_bench.py")], env=env,
                         stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
    m = json.loads(out)
    read_met = m["read_beyond_sleep_ms"] <= 2.0
    failed |= not read_met
    print()
    print("| on the simulator, median | time | goal |")
    print("|---|---|---|")
    print("| read(22, 4) beyond 520 ms of sleeping: the host's own work, sleeps made instant "
          "(%d reads, worst %.2f ms) | %.2f ms | <= 2 ms %s |"
          % (m["reads"], m["read_beyond_sleep_max_ms"], m["read_beyond_sleep_ms"],
             "met" if read_met else "MISSED"))
    print("| import hygrolet | %.0f us | |" % m["import_us"])
    print("| init() | %.2f us | |" % m["init_us"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
