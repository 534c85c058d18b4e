"""A node of the soak: the hygrolet command, in this process, reading
DHT22s on several lines of the simulated board.

The simulated board has one sensor; before each measurement it is moved to
the line about to be read, with that line's next values, so that every line
holds a sensor of its own that counts its readings (values.py). hygsim's
sleeps take no real time, and the sensors' minimum interval is cut to 1 ms:
the board answers at any pace, so days of readings fit in minutes.

Usage: node.py STATS_FILE hygrolet-arguments...
At exit, STATS_FILE holds each line's measurements and readings as JSON."""
import atexit
import json
import sys

import hygrolet
import hygsim
from hygrolet_fleet import cli, sensors
from values import frame, silent

FAST_INTERVAL_S = 0.001


class Lines:
    """The simulated sensors, one per line, as the command asks them."""

    def __init__(self, read):
        self.real_read = read
        self.measured = {}  # line: measurements asked
        self.read = {}      # line: readings given

    def __call__(self, sensor_type, line):
        n = self.measured.get(line, 0)
        self.measured[line] = n + 1
        hygsim.forget_events()
        hygsim.set(line=line, model=sensor_type, fault=hygsim.SILENT if silent(line, n) else 0)
        hygsim.send(frame(n))
        result = self.real_read(sensor_type, line)
        if result is not None:
            self.read[line] = self.read.get(line, 0) + 1
        return result

    def save(self, path):
        with open(path, "w") as f:
            json.dump({"measured": self.measured, "read": self.read}, f)


def main():
    stats, argv = sys.argv[1], sys.argv[2:]
    hygsim.reset()
    hygsim.set(real_sleep=0)
    lines = Lines(hygrolet.read)
    hygrolet.read = lines
    for model in sensors.MIN_INTERVAL_S:
        sensors.MIN_INTERVAL_S[model] = FAST_INTERVAL_S
    atexit.register(lines.save, stats)
    return cli.main(argv)


if __name__ == "__main__":
    sys.exit(main())
