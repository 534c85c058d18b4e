"""Figures of read() among signals, threads and processes, on hygsim: readings
under a 5 ms SIGALRM, how long a counting thread stalls during read(), and
whether two processes' measurements on one line overlap. The ways of measuring
are the Python suite's.

usage: PYTHONPATH=<build dir with the module on hygsim>:tests/python/hygsim \\
       python3 bench/concurrency_figures.py
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import hygrolet
import hygsim
from test_concurrency import CHILD, DHT11_FRAME, longest_stall, start_lows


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
                                                  min(start_lows(hygsim.timed_events())) / 1000))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        time.sleep(0.2)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)


def counter_stall():
    hygsim.reset()
    hygrolet.init()
    stall = longest_stall(lambda: [hygrolet.read(22, 4) for _ in range(3)])
    print("a thread counting during 3 reads: longest stall %.1f ms" % (stall * 1000))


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
