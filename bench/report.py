"""Runs the benchmarks in a build directory and prints their figures against
the goals: capture against bare level reads (ratio of reads per second, goal
0.90 or more), and the Python module's import, init() and read() on the
simulated board (goal for read(): at most 2 ms beyond its 520 ms of sleeping).

usage: python3 report.py BUILD_DIR
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def capture_medians(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=10",
                          "--benchmark_report_aggregates_only=true"],
                         stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rates[b["run_name"]] = b["reads_per_s"]
    return rates["BareLevelReads"], rates["CaptureLevelReads"]


def main():
    build = os.path.abspath(sys.argv[1])
    failed = False
    print("| GPIO layer | bare level reads/s | in the capture/s | ratio | goal |")
    print("|---|---|---|---|---|")
    for layer, label in (("builtin", "built-in BCM2835, over a memory page"),
                         ("rp1", "built-in RP1, over memory"), ("hygsim", "simulator")):
        bare, capture = capture_medians(os.path.join(build, "bench", "capture_bench_" + layer))
        ratio = capture / bare
        failed |= ratio < 0.90
        print("| %s | %.1f M | %.1f M | %.3f | >= 0.90 %s |"
              % (label, bare / 1e6, capture / 1e6, ratio, "met" if ratio >= 0.90 else "MISSED"))

    env = dict(os.environ, PYTHONPATH=build)
    out = subprocess.run([sys.executable, os.path.join(HERE, "module_bench.py")], env=env,
                         stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
    m = json.loads(out)
    read_met = m["read_beyond_sleep_ms"] <= 2.0
    failed |= not read_met
    print()
    print("| on the simulator, median | time | goal |")
    print("|---|---|---|")
    print("| read(22, 4) beyond 520 ms of sleeping (%d reads, worst %.2f ms) | %.2f ms | <= 2 ms %s |"
          % (m["reads"], m["read_beyond_sleep_max_ms"], m["read_beyond_sleep_ms"],
             "met" if read_met else "MISSED"))
    print("| import hygrolet | %.0f us | |" % m["import_us"])
    print("| init() | %.2f us | |" % m["init_us"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
