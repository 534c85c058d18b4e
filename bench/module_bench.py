"""Times the Python module on the simulated board: import, init() and a whole
read() beyond the 520 ms that the start signal sleeps. The board's sleeps are
made instant for this, so that what is timed is the host's own work: the call,
the locks, the level reads and the decoding. Prints JSON medians.

usage: PYTHONPATH=<build dir with the module on hygsim> python3 module_bench.py [READS]
"""
import json
import re
import statistics
import subprocess
import sys
import time



def instant_sleeps():
    import ctypes
    lib = ctypes.CDLL("libhygsim.so")  # loaded already, by the module
    if lib.hygsim_set(b"real_sleep", 0) != 0:
        raise RuntimeError("the simulated board refuses real_sleep=0")


def import_us():
    """The import's own time, as the interpreter's import profiler reports it."""
    out = subprocess.run([sys.executable, "-X", "importtime", "-c", "import hygrolet"],
                         stderr=subprocess.PIPE, universal_newlines=True, check=True).stderr
    match = re.search(r"import time:\s+(\d+) \|\s+(\d+) \| hygrolet$", out, re.M)
    return int(match.group(2))


def main():
    reads = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    imports = [import_us() for _ in range(21)]

    import hygrolet
    inits = []
    for _ in range(1001):
        start = time.perf_counter()
        hygrolet.init()
        inits.append(time.perf_counter() - start)

    instant_sleeps()
    beyond = []
    for _ in range(reads):
        start = time.perf_counter()
        result = hygrolet.read(22, 4)
        beyond.append(time.perf_counter() - start)
        assert result is not None
    print(json.dumps({
        "import_us": statistics.median(imports),
        "init_us": statistics.median(inits) * 1e6,
        "read_beyond_sleep_ms": statistics.median(beyond) * 1e3,
        "read_beyond_sleep_max_ms": max(beyond) * 1e3,
        "reads": reads,
    }))


if __name__ == "__main__":
    main()
