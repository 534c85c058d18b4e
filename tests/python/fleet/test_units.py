"""The systemd unit (systemd/hygrolet.service, which the Debian package
installs), rated by systemd-analyze security: at most 2.0 (systemd calls 8.4
EXPOSED), reaching the GPIO devices, the password, its state directory and
real-time scheduling only as it must."""
import os
import re
import subprocess
import unittest

UNITS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "systemd"))
UNIT = "hygrolet.service"
MOST_EXPOSURE = 2.0


def exposure(unit):
    process = subprocess.run(["systemd-analyze", "security", "--offline=true", os.path.join(UNITS, unit)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                             cwd=UNITS)
    found = re.search(r"Overall exposure level for %s: (\d+\.\d+)" % re.escape(unit), process.stdout)
    if not found:
        raise AssertionError(process.stdout)
    return float(found.group(1))


def unit_lines():
    with open(os.path.join(UNITS, UNIT)) as f:
        return f.read().splitlines()


class Unit(unittest.TestCase):
    def test_hardened(self):
        level = exposure(UNIT)
        print("%s: %.1f" % (UNIT, level))
        self.assertLessEqual(level, MOST_EXPOSURE)

    def test_granted_as_it_must(self):
        lines = unit_lines()
        for granted in (
                # Real-time capture, and no more.
                "LimitRTPRIO=10", "RestrictRealtime=no", "SystemCallFilter=sched_setscheduler",
                "CapabilityBoundingSet=",
                # The GPIO devices alone.
                "DevicePolicy=closed", "DeviceAllow=/dev/gpiomem rw", "DeviceAllow=/dev/gpiomem0 rw",
                "DeviceAllow=char-gpiochip rw",
                # The password as a credential from root's file.
                "LoadCredential=mqtt-password:/etc/hygrolet/mqtt-password",
                # The installation's id kept across restarts.
                "StateDirectory=hygrolet"):
            self.assertIn(granted, lines)

    def test_one_loop_for_every_output(self):
        # `hygrolet run`: every output the configuration names, from one
        # process; the command line, which every user can read, names no
        # password nor a file of it.
        self.assertEqual([line for line in unit_lines() if line.startswith("ExecStart=")],
                         ["ExecStart=/usr/bin/hygrolet run"])


if __name__ == "__main__":
    unittest.main()
