"""examples/read_sensor.py against the simulated board."""
import os
import subprocess
import sys
import unittest

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "examples")
sys.path.insert(0, EXAMPLES)

import hygrolet  # noqa: E402
import read_sensor  # noqa: E402
import hygsim  # noqa: E402

try:
    from StringIO import StringIO
except ImportError:
    from io import StringIO


class ReadSensorExample(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        self.waits = []
        self.stdout, self.stderr = sys.stdout, sys.stderr
        sys.stdout, sys.stderr = StringIO(), StringIO()

    def tearDown(self):
        self.out, self.err = sys.stdout.getvalue(), sys.stderr.getvalue()
        sys.stdout, sys.stderr = self.stdout, self.stderr

    def run_example(self, *args):
        code = read_sensor.main(["read_sensor.py"] + list(args), sleep=self.waits.append)
        return code, sys.stdout.getvalue(), sys.stderr.getvalue()

    def test_prints_one_decimal(self):
        code, out, _ = self.run_example("22", "4")
        self.assertEqual(0, code)
        self.assertEqual("temperature 35.1 C, humidity 65.2 %\n", out)
        self.assertEqual([], self.waits)

    def test_retries_then_gives_up(self):
        hygsim.set(byte4=0xEF)
        code, out, err = self.run_example("22", "4")
        self.assertEqual(1, code)
        self.assertEqual("", out)
        self.assertIn("no reading", err)
        self.assertEqual([read_sensor.INTERVAL_S] * (read_sensor.ATTEMPTS - 1), self.waits)

    def test_init_failure_is_reported(self):
        hygsim.set(init_fails=1, chip_denied=1)
        code, _, err = self.run_example("22", "4")
        self.assertEqual(1, code)
        self.assertIn("init() failed", err)
        self.assertEqual(0, hygsim.level_reads())

    def test_bad_arguments(self):
        for args in [(), ("22",), ("22", "x"), ("22", "4", "5")]:
            self.assertEqual(2, self.run_example(*args)[0], args)
        self.assertEqual(2, self.run_example("21", "4")[0])
        self.assertIn("11", sys.stderr.getvalue())
        self.assertIn("usage: python3 read_sensor.py TYPE PIN", sys.stderr.getvalue())

    def test_runs_as_a_program_under_python3(self):
        # Debian has no `python` since bookworm: the script names python3.
        script = os.path.join(EXAMPLES, "read_sensor.py")
        with open(script) as f:
            self.assertEqual("#!/usr/bin/env python3", f.readline().rstrip("\n"))
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(hygrolet.__file__)))
        run = subprocess.Popen([sys.executable, script, "22", "4"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = run.communicate()
        self.assertEqual((0, b"temperature 35.1 C, humidity 65.2 %\n"), (run.returncode, out), err)


if __name__ == "__main__":
    unittest.main()
