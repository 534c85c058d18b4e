"""Figures of read() among signals, threads and processes, on hygsim: readings
under a 5 ms SIGALRM, how long a counting thread stalls during read(), and
whether two processes' measurements on one line overlap.

usage: PYTHONPATH=<build dir with the module on hygsim>:tests/python/hygsim \\
       python3 bench/concurrency_figures.py
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import hygrolet
import hygsim

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "hygsim")
DHT11_FRAME = (0x37, 0x00, 0x18, 0x00, 0x4F)


def start_lows_us(events):
    lows, since = [], None
    for call, _, value, at_us, _ in events:
        if call == "W" and value == 0:
            since = at_us
        elif call == "F" and value == 0 and since is not None:
            lows.append(at_us - since)
    return lows


def under_signals():
    signal.signal(signal.SIGALRM, lambda number, frame: None)
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    try:
        for model in (11, 22):
            hygsim.reset()
            hygrolet.init()
            hygsim.set(model=model)
            if model == 11:
                hygsim.send(DHT11_FRAME)
            took, got = [], 0
            for _ in range(5):
                started = time.time()
                got += hygrolet.read(model, 4) is not None
                took.append(time.time() - started)
            print("DHT%d under SIGALRM every 5 ms: %d of 5 readings; shortest read %.3f s; "
                  "shortest start low %.1f ms" % (model, got, min(took),
                                                  min(start_lows_us(hygsim.timed_events())) / 1000))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        time.sleep(0.2)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)


def counter_stall():
    hygsim.reset()
    hygrolet.init()
    stop, gap = [], [0.0]

    def count():
        last = time.time()
        while not stop:
            now = time.time()
            gap[0] = max(gap[0], now - last)
            last = now

    counter = threading.Thread(target=count)
    counter.start()
    for _ in range(3):
        hygrolet.read(22, 4)
    stop.append(True)
    counter.join()
    print("a thread counting during 3 reads: longest stall %.1f ms" % (gap[0] * 1000))


CHILD = """
import json, sys
sys.path.insert(0, %r)
import hygrolet, hygsim
hygrolet.init()
readings = [hygrolet.read(22, 4) for _ in range(3)]
print(json.dumps({"readings": readings, "events": hygsim.timed_events()}))
""" % TESTS


def two_processes():
    env = dict(os.environ, HYGROLET_LOCK_DIR=tempfile.mkdtemp(prefix="hygrolet-locks-"))
    children = [subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, env=env,
                                 universal_newlines=True) for _ in range(2)]
    outputs = [json.loads(child.communicate()[0]) for child in children]
    held = sorted((e[k][4], e[k + 3][4]) for e in (o["events"] for o in outputs)
                  for k in range(0, len(e), 4))
    overlaps = sum(end > start for (_, end), (start, _) in zip(held, held[1:]))
    good = sum(r is not None for o in outputs for r in o["readings"])
    print("two processes, 3 reads each on one line: %d of 6 readings; %d overlapping start signals"
          % (good, overlaps))


if __name__ == "__main__":
    under_signals()
    counter_stall()
    two_processes()
