"""examples/log_csv.py against the simulated board."""
import calendar
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "examples"))

import log_csv  # noqa: E402
import hygsim  # noqa: E402

try:
    from StringIO import StringIO
except ImportError:
    from io import StringIO


class LogCsvExample(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        self.dir = tempfile.mkdtemp()
        self.path = os.path.join(self.dir, "log.csv")
        self.waits = []
        self.now = time.time()
        self.stderr, sys.stderr = sys.stderr, StringIO()

    def tearDown(self):
        sys.stderr = self.stderr
        shutil.rmtree(self.dir)

    def clock(self):
        # A measurement takes 0.25 s on this clock, however long the
        # simulated one took in real time.
        self.now += 0.25
        return self.now

    def log(self, *args, **kwargs):
        return log_csv.main(["22", "4", self.path] + list(args), sleep=kwargs.get("sleep", self.waits.append),
                            clock=self.clock)

    def rows(self):
        with open(self.path) as f:
            return f.read().splitlines()

    def test_appends_readings_under_one_header(self):
        self.assertEqual(0, self.log("--every", "5", "--count", "2"))
        self.assertEqual(0, self.log("--count", "1"))
        rows = self.rows()
        self.assertEqual("time,sensor,temperature,humidity,name", rows[0])
        self.assertEqual(4, len(rows))
        for row in rows[1:]:
            stamp, sensor, temperature, humidity, name = row.split(",")
            self.assertTrue(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", stamp), stamp)
            self.assertEqual(("22:4", "35.1", "65.2", ""), (sensor, temperature, humidity, name))
        # Every 5 s from one start to the next: the measurement's time is not waited again.
        self.assertEqual([4.75], self.waits)

    @unittest.skipIf(sys.version_info < (3, 7), "the hygrolet command needs Python 3.7")
    def test_columns_are_those_of_hygrolet_watch(self):
        sys.path.insert(0, os.path.join(ROOT, "python"))
        try:
            from hygrolet_fleet import formats, sensors
        finally:
            sys.path.pop(0)
        self.assertEqual(0, self.log("--count", "1"))
        header, row = self.rows()
        self.assertEqual(formats.CSV_HEADER, header)
        stamp = calendar.timegm(time.strptime(row.split(",")[0], "%Y-%m-%dT%H:%M:%SZ"))
        reading = sensors.Reading(sensors.Sensor(22, 4), stamp, 35.1, 65.2, 22)
        self.assertEqual(formats.line(reading, "csv"), row)

    def test_failures_are_counted_not_written(self):
        hygsim.set(byte4=0xEF)
        self.assertEqual(0, self.log("--count", "2"))
        self.assertEqual([log_csv.HEADER.strip()], self.rows())
        self.assertIn("0 readings written", sys.stderr.getvalue())
        self.assertIn("2 failed", sys.stderr.getvalue())

    def test_never_faster_than_the_sensor_allows_and_stops_on_ctrl_c(self):
        def interrupted(seconds):
            self.waits.append(seconds)
            raise KeyboardInterrupt

        self.assertEqual(0, self.log("--every", "0.5", sleep=interrupted))
        self.assertEqual(2, len(self.rows()))
        self.assertEqual([1.75], self.waits)
        self.assertIn("needs 2 s", sys.stderr.getvalue())
        self.assertIn("1 readings written", sys.stderr.getvalue())


if __name__ == "__main__":
    unittest.main()
