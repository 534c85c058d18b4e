"""hygrolet read and watch, and the pieces behind them, reading the simulated
board in this process."""
import io
import json
import os
import subprocess
import sys
import unittest
from contextlib import redirect_stderr, redirect_stdout

import hygrolet
import hygsim
from hygrolet_fleet import __version__, cli
from hygrolet_fleet.sensors import MIN_INTERVAL_S, JumpFilter, Reader, Reading, parse_sensor


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    with redirect_stdout(out), redirect_stderr(err):
        try:
            status = cli.main(list(argv))
        except SystemExit as exit:  # argparse's own usage errors
            status = exit.code
    return status, out.getvalue(), err.getvalue()


class Board(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0)


class Read(Board):
    def test_exit_statuses(self):
        cases = [
            ("reading", ("read", "22", "4"), {}, 0, "temperature 35.1 C, humidity 65.2 % (registers)"),
            ("none after retries", ("read", "11", "4", "--retries", "1"), dict(fault=hygsim.SILENT), 1,
             "after 2 attempts"),
            ("bad type", ("read", "21", "4"), {}, 2, "11 or 22"),
            ("the wrong type", ("read", "11", "4", "--retries", "0"), {}, 1, "answers as a DHT22: use type 22"),
            ("bad line", ("read", "22", "54"), {}, 2, "this board has GPIO lines 0 to 53; pin 54 is not one of them"),
            ("not a number", ("read", "22", "four"), {}, 2, "'four' is not a whole number"),
            ("no GPIO access", ("read", "22", "4"), dict(init_fails=1, chip_denied=1), 3,
             "no GPIO access: registers: the simulated board refuses (init_fails); chardev: /dev/gpiochip0: "
             "Permission denied; driver: no device of the kernel's dht11 driver on the SoC's GPIO controller: "
             "run as a member of the gpio group"),
        ]
        for name, argv, settings, expected, said in cases:
            hygsim.reset()
            hygsim.set(real_sleep=0, **settings)
            status, out, err = run(*argv)
            self.assertEqual(expected, status, name)
            self.assertIn(said, out + err, name)
            if status:
                self.assertEqual(1, len(err.strip().splitlines()), (name, err))

    def test_captures_real_time_unless_told_not_to(self):
        try:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
            for argv, during in [(("read", "22", "4"), (os.SCHED_FIFO, 10)),
                                 (("read", "22", "4", "--no-realtime"), (os.SCHED_OTHER, 0)),
                                 (("watch", "--no-realtime", "22:4", "--count", "1"), (os.SCHED_OTHER, 0)),
                                 (("watch", "22:4", "--count", "1"), (os.SCHED_FIFO, 10))]:
                hygsim.reset()
                hygsim.set(real_sleep=0)
                self.assertEqual(0, run(*argv)[0], argv)
                self.assertEqual(during, hygsim.release_policy(), argv)
                self.assertEqual(os.SCHED_OTHER, os.sched_getscheduler(0), argv)
        finally:
            os.environ.pop("HYGROLET_REALTIME", None)

    def test_json(self):
        status, out, _ = run("read", "22", "4", "--json")
        self.assertEqual(0, status)
        reading = json.loads(out)
        self.assertEqual((35.1, 65.2, "22:4", 22, 4, "registers"),
                         (reading["temperature"], reading["humidity"], reading["sensor"], reading["type"],
                          reading["pin"], reading["source"]))

    def test_says_which_source_read_the_line(self):
        hygsim.dht11_device(4)
        status, out, _ = run("read", "22", "4")
        self.assertEqual((0, "temperature 35.1 C, humidity 65.2 % (kernel dht11 driver (iio:device0))\n"),
                         (status, out))
        hygsim.set(fault=hygsim.SILENT)
        status, _, err = run("read", "22", "5", "--retries", "0")
        self.assertEqual(1, status)
        self.assertIn("no reading from the DHT22 on GPIO 5 through the registers after 1 attempts", err)


class Arguments(Board):
    """Numbers finite and in range, a line named once: else exit 2 in one line."""

    def test_refused_in_one_line(self):
        cases = [
            (("watch", "22:4", "--every", "inf"), "at most 86400"),
            (("watch", "22:4", "--every", "1e300"), "at most 86400"),
            (("watch", "22:4", "--every", "nan"), "at most 86400"),
            (("watch", "22:4", "--every", "0"), "more than 0"),
            (("watch", "22:4", "--count", "-1"), "must be 1 to"),
            (("read", "22", "99999999999999999999"), "must be 0 to 65535"),
            (("read", "22", "4", "--retries", "-1"), "must be 0 to 100"),
            (("exporter", "22:4", "--port", "70000"), "must be 1 to 65535"),
            (("watch", "22:4", "11:4"), "GPIO 4 is named twice"),
            (("watch", "22:99"), "this board has GPIO lines 0 to 53; pin 99 is not one of them"),
            (("watch", "22:65536"), "a GPIO line is 0 to 65535, not 65536"),
            (("mqtt", "22:4", "--broker", "localhost", "--queue", "0"), "must be 1 to"),
        ]
        for argv, said in cases:
            status, out, err = run(*argv)
            self.assertEqual(2, status, argv)
            self.assertIn(said, err, argv)
            self.assertEqual(1, len(err.strip().splitlines()), (argv, err))
            self.assertEqual([], hygsim.events(), argv)

    def test_version_and_defaults_in_help(self):
        status, out, _ = run("--version")
        self.assertEqual((0, "hygrolet %s\n" % __version__), (status, out))
        _, out, _ = run("exporter", "--help")
        self.assertIn("(default: 9101)", out)
        self.assertIn("(default: 0.0.0.0)", out)


class Watch(Board):
    def test_formats(self):
        expected = {
            "csv": r"^time,sensor,temperature,humidity\n(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,22:4,35\.1,65\.2\n){2}$",
            "json": r'^(\{"humidity": 65\.2, "pin": 4, "sensor": "22:4", "temperature": 35\.1, '
                    r'"time": "[-\dT:]+Z", "type": 22\}\n){2}$',
            "influx": r"^(dht,sensor=22:4,type=DHT22,pin=4 temperature=35\.1,humidity=65\.2 \d{19}\n){2}$",
        }
        for fmt, pattern in expected.items():
            status, out, err = run("watch", "22:4", "--format", fmt, "--count", "2", "--every", "0.01")
            self.assertEqual(0, status, err)
            self.assertRegex(out, pattern)

    def test_bad_sensor_is_usage(self):
        for sensor in ("22", "22:x", "21:4"):
            status, _, err = run("watch", sensor, "--count", "1")
            self.assertEqual(2, status, sensor)


    def test_a_lock_that_cannot_be_taken_ends_with_status_3(self):
        with hygsim.lock_that_cannot_be_taken():
            status, out, err = run("watch", "22:4", "--count", "1")
        self.assertEqual(3, status, err)
        self.assertIn("cannot take GPIO line 4's lock", err)

    def test_a_closed_pipe_ends_quietly(self):
        # As `hygrolet watch 22:4 | head -1`: the reader goes after a line.
        process = subprocess.Popen([sys.executable, "-m", "hygrolet_fleet", "watch", "22:4"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True)
        self.assertEqual("time,sensor,temperature,humidity", process.stdout.readline().strip())
        process.stdout.close()
        _, err = process.communicate(timeout=30)
        self.assertEqual(141, process.returncode)
        self.assertEqual("", err)


class Pace(Board):
    def test_each_sensor_at_its_own_interval_never_faster_than_it_allows(self):
        self.assertEqual(1, hygrolet.init())
        now = [0.0]
        reader = Reader([parse_sensor("22:4", 0.5), parse_sensor("11:4"), parse_sensor("22:4", 5)],
                        clock=lambda: now[0], sleep=lambda s: now.__setitem__(0, now[0] + s))
        taken = {}
        for _ in range(12):
            sensor = reader.next_due()
            reader.read(sensor)
            taken.setdefault(id(sensor), (sensor, []))[1].append(now[0])
        for sensor, times in taken.values():
            gaps = [b - a for a, b in zip(times, times[1:])]
            self.assertTrue(gaps, sensor)
            self.assertGreaterEqual(min(gaps), sensor.interval)
            self.assertGreaterEqual(sensor.interval, MIN_INTERVAL_S[sensor.type])


    def test_one_line_is_one_sensor_whatever_names_it(self):
        # Two names for the sensor on line 4: it is still asked no sooner
        # than it allows after whichever was read last.
        self.assertEqual(1, hygrolet.init())
        now = [0.0]
        reader = Reader([parse_sensor("22:4"), parse_sensor("11:4")],
                        clock=lambda: now[0], sleep=lambda s: now.__setitem__(0, now[0] + s))
        last = None
        for _ in range(6):
            sensor = reader.next_due()
            reader.read(sensor)
            if last is not None:
                self.assertGreaterEqual(now[0] - last[0], MIN_INTERVAL_S[last[1]])
            last = (now[0], sensor.type)


class Jumps(unittest.TestCase):
    def test_drops_a_reading_far_from_the_recent_median(self):
        sensor = parse_sensor("22:4")
        jumps = JumpFilter()
        series = [(21.0, 50.0), (21.1, 50.5), (21.2, 51.0), (85.0, 50.0), (21.3, 2.0), (21.4, 51.2)]
        accepted = [jumps.accept(Reading(sensor, 0.0, t, h)) for t, h in series]
        self.assertEqual([True, True, True, False, False, True], accepted)
        self.assertEqual(2, jumps.dropped)


if __name__ == "__main__":
    unittest.main()
