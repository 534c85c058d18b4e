"""read() among threads, signals and other processes, on the simulated board."""
import json
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from decimal import Decimal

import hygrolet
import hygsim

HERE = os.path.dirname(os.path.abspath(__file__))
READING = (35.099998474121094, 65.19999694824219)
DHT11_FRAME = (0x37, 0x00, 0x18, 0x00, 0x4F)
START_HIGH_US, START_LOW_US, DHT11_NEEDS_US = 500000, 20000, 18000
# Under valgrind threads take turns in long slices: real-time bounds do not hold.
UNDER_VALGRIND = os.environ.get("HYGROLET_UNDER_VALGRIND") == "1"


def start_lows(timed_events):
    """How long each start signal held the line low, on the board's clock."""
    lows, since = [], None
    for call, _, value, at_us, _ in timed_events:
        if call == "W" and value == 0:
            since = at_us
        elif call == "F" and value == 0 and since is not None:
            lows.append(at_us - since)
            since = None
    return lows


def longest_stall(action):
    """The longest that a thread counting in a loop stood still while
    `action` ran, in seconds."""
    stop, gaps = [], [0.0]

    def count():
        last = time.time()
        while not stop:
            now = time.time()
            gaps[0] = max(gaps[0], now - last)
            last = now

    counter = threading.Thread(target=count)
    counter.start()
    try:
        action()
    finally:
        stop.append(True)
        counter.join()
    return gaps[0]


class LockDir(unittest.TestCase):
    """Each test has its own folder for the lines' lock files."""

    def setUp(self):
        self.lock_dir = tempfile.mkdtemp(prefix="hygrolet-locks-")
        self.was = os.environ.get("HYGROLET_LOCK_DIR")
        os.environ["HYGROLET_LOCK_DIR"] = self.lock_dir
        hygsim.reset()
        self.assertEqual(1, hygrolet.init())

    def tearDown(self):
        if self.was is None:
            del os.environ["HYGROLET_LOCK_DIR"]
        else:
            os.environ["HYGROLET_LOCK_DIR"] = self.was
        shutil.rmtree(self.lock_dir)

    def lock_file(self, pin=4):
        return os.path.join(self.lock_dir, "hygrolet-gpio%d.lock" % pin)


class Signals(LockDir):
    def setUp(self):
        LockDir.setUp(self)
        self.handler = signal.getsignal(signal.SIGALRM)

    def tearDown(self):
        signal.setitimer(signal.ITIMER_REAL, 0)
        time.sleep(0.2)  # a signal still on its way finds the no-op handler
        signal.signal(signal.SIGALRM, self.handler)
        LockDir.tearDown(self)

    def test_signals_every_5ms_cut_no_sleep(self):
        signal.signal(signal.SIGALRM, lambda number, frame: None)
        signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
        for model, frame, expected in ((11, DHT11_FRAME, (24.0, 55.0)), (22, None, READING)):
            hygsim.reset()
            hygrolet.init()
            hygsim.set(model=model)
            if frame:
                hygsim.send(frame)
            for _ in range(5):
                started = time.time()
                self.assertEqual(expected, hygrolet.read(model, 4), "DHT%d" % model)
                self.assertGreaterEqual(time.time() - started, 0.52)
            for low in start_lows(hygsim.timed_events()):
                self.assertGreaterEqual(low, START_LOW_US)

    def test_one_signal_inside_the_start_low(self):
        signal.signal(signal.SIGALRM, lambda number, frame: None)
        hygsim.set(model=11)
        hygsim.send(DHT11_FRAME)
        # 5 ms into the low part, which follows 500 ms of high.
        signal.setitimer(signal.ITIMER_REAL, (START_HIGH_US + 5000) / 1e6)
        self.assertEqual((24.0, 55.0), hygrolet.read(11, 4))
        [low] = start_lows(hygsim.timed_events())
        self.assertGreaterEqual(low, DHT11_NEEDS_US)


class Interrupt(LockDir):
    def test_ctrl_c_raises_once_the_measurement_returns(self):
        # Python's own Ctrl-C handler, on a signal that the simulated board
        # raises in the middle of the frame: mid-measurement however slowly
        # a loaded machine runs the test, where a timer's may come after it.
        previous = signal.signal(signal.SIGUSR1, signal.default_int_handler)
        try:
            hygsim.set(signal_at=2000000)
            self.assertRaises(KeyboardInterrupt, hygrolet.read, 22, 4)
        finally:
            signal.signal(signal.SIGUSR1, previous)
        self.assertEqual([("F", 4, 1), ("W", 4, 1), ("W", 4, 0), ("F", 4, 0)], hygsim.events())
        self.assertFalse(hygsim.line_is_output(4))


class Threads(LockDir):
    @unittest.skipIf(UNDER_VALGRIND, "real-time bound")
    def test_other_threads_run_during_a_measurement(self):
        readings = []
        stall = longest_stall(lambda: readings.append(hygrolet.read(22, 4)))
        self.assertEqual([READING], readings)
        self.assertLess(stall, 0.05)

    def test_four_threads_take_turns(self):
        results = []

        def read():
            results.append(hygrolet.read(22, 4))

        threads = [threading.Thread(target=read) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual([READING] * 4, results)
        # Whole start signals, one after another, never interleaved.
        self.assertEqual([("F", 4, 1), ("W", 4, 1), ("W", 4, 0), ("F", 4, 0)] * 4, hygsim.events())


CHILD = """
import json, sys
sys.path.insert(0, %r)
import hygrolet, hygsim
hygrolet.init()
readings = [hygrolet.read(22, 4) for _ in range(3)]
print(json.dumps({"readings": readings, "events": hygsim.timed_events()}))
""" % HERE


class Processes(LockDir):
    def test_two_processes_never_overlap_on_a_line(self):
        children = [subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                                     universal_newlines=True) for _ in range(2)]
        outputs = [json.loads(child.communicate()[0]) for child in children]
        held = []
        for output in outputs:
            self.assertEqual([list(READING)] * 3, output["readings"])
            events = output["events"]
            # From driving the line to releasing it, on the real clock.
            for k in range(0, len(events), 4):
                held.append((events[k][4], events[k + 3][4]))
        held.sort()
        for (_, end), (start, _) in zip(held, held[1:]):
            self.assertLess(end, start)

    def test_line_held_by_another_process_is_busy(self):
        # The other process holds line 4's byte of every device node the
        # routine may lock it on: the board's own, or, built for libbcm2835,
        # /dev/gpiomem or /dev/mem; and, where there is none, its lock file.
        nodes = [os.path.join(self.lock_dir, "hygsim-gpiomem"), "/dev/gpiomem", "/dev/mem"]
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, os, sys, time\n"
             "held = []\n"
             "for node in %r:\n"
             "    try:\n"
             "        fd = os.open(node, os.O_RDWR | (os.O_CREAT if 'hygsim' in node else 0), 0o600)\n"
             "    except OSError:\n"
             "        continue\n"
             "    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 4)\n"
             "    held.append(fd)\n"
             "lock_file = open(%r, 'w')\n"
             "fcntl.flock(lock_file, fcntl.LOCK_EX)\n"
             "print('held')\n"
             "sys.stdout.flush()\n"
             "time.sleep(6)\n" % (nodes, self.lock_file())],
            stdout=subprocess.PIPE, universal_newlines=True)
        try:
            self.assertEqual("held", holder.stdout.readline().strip())
            started = time.time()
            self.assertIsNone(hygrolet.read(22, 4))
            self.assertGreaterEqual(time.time() - started, 3.0)
            self.assertEqual([], hygsim.events())
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()

    def test_symbolic_link_at_the_lock_is_refused(self):
        hygsim.set(has_device=0)  # lock files stand in only without a device node
        target = os.path.join(self.lock_dir, "target")
        os.symlink(target, self.lock_file())
        self.assertRaises(OSError, hygrolet.read, 22, 4)
        self.assertFalse(os.path.exists(target))
        self.assertEqual([], hygsim.events())


def child_reading():
    """A child's first calls: init, then a reading."""
    return hygrolet.init(), hygrolet.read(22, 4)


class Forked(LockDir):
    @unittest.skipUnless(hasattr(multiprocessing, "get_context"), "no start methods to choose")
    @unittest.skipIf(UNDER_VALGRIND, "a forked interpreter reports the interpreter's own leaks")
    def test_a_child_started_while_a_thread_measures(self):
        hygsim.set(real_sleep=1)
        for method in ("fork", "forkserver"):
            with self.subTest(method=method):
                readings = []
                reader = threading.Thread(target=lambda: readings.append(hygrolet.read(22, 4)))
                reader.start()
                time.sleep(0.2)  # within the start signal
                pool = multiprocessing.get_context(method).Pool(1)
                try:
                    child = pool.apply_async(child_reading)
                    self.assertEqual((1, READING), child.get(timeout=30))
                    reader.join()
                    # The child lives on: the parent's line is the parent's.
                    self.assertEqual(READING, hygrolet.read(22, 4))
                finally:
                    pool.terminate()
                    pool.join()
                self.assertEqual([READING], readings)


class OnlyInt(object):
    def __int__(self):
        return 4


class Arguments(LockDir):
    def test_only_integers(self):
        for odd in (Decimal("4.7"), 4.7, OnlyInt()):
            self.assertRaises(TypeError, hygrolet.read, 22, odd)
            self.assertRaises(TypeError, hygrolet.read, odd, 4)
        self.assertEqual([], hygsim.events())

    def test_bool_is_an_integer(self):
        hygsim.set(line=1)
        self.assertEqual(READING, hygrolet.read(22, True))


if __name__ == "__main__":
    unittest.main()
