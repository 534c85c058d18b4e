"""The systemd units (systemd/, which the Debian package installs), rated by
systemd-analyze security: each at most 2.0 (systemd calls 8.4 EXPOSED),
reaching the GPIO devices, the password and real-time scheduling only as they
must."""
import os
import re
import subprocess
import unittest

UNITS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "systemd"))
MOST_EXPOSURE = 2.0


def exposure(unit):
    process = subprocess.run(["systemd-analyze", "security", "--offline=true", os.path.join(UNITS, unit)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                             cwd=UNITS)
    found = re.search(r"Overall exposure level for %s: (\d+\.\d+)" % re.escape(unit), process.stdout)
    if not found:
        raise AssertionError(process.stdout)
    return float(found.group(1))


class Units(unittest.TestCase):
    def test_hardened(self):
        for unit in ("hygrolet-mqtt.service", "hygrolet-exporter.service"):
            level = exposure(unit)
            print("%s: %.1f" % (unit, level))
            self.assertLessEqual(level, MOST_EXPOSURE, unit)

    def test_real_time_capture_and_no_more(self):
        for unit in ("hygrolet-mqtt.service", "hygrolet-exporter.service"):
            with open(os.path.join(UNITS, unit)) as f:
                lines = f.read().splitlines()
            for granted in ("LimitRTPRIO=10", "RestrictRealtime=no", "SystemCallFilter=sched_setscheduler",
                            "CapabilityBoundingSet="):
                self.assertIn(granted, lines, unit)

    def test_devices_and_password(self):
        with open(os.path.join(UNITS, "hygrolet-mqtt.service")) as f:
            unit = f.read()
        for device in ("/dev/gpiomem rw", "/dev/gpiomem0 rw", "char-gpiochip rw"):
            self.assertIn("DeviceAllow=%s" % device, unit)
        # The password as a credential from root's file; the command line, which
        # every user can read, names none, nor a file of it.
        lines = unit.splitlines()
        self.assertIn("LoadCredential=mqtt-password:/etc/hygrolet/mqtt-password", lines)
        self.assertEqual([line for line in lines if line.startswith("ExecStart=")], ["ExecStart=/usr/bin/hygrolet mqtt"])


if __name__ == "__main__":
    unittest.main()
