"""Says on standard error when a sensor keeps failing, and when it reads
again: under a service manager that is the journal, which would otherwise
show nothing while a sensor is wired wrong or gone.

One failure is common (a sensor misses a start signal now and then) and says
nothing; a few in a row do. While a sensor keeps failing it is reported again
at a bounded rate, with its last status, so that a dead sensor neither floods
the journal nor falls silent.
"""
import time
from typing import Callable, Dict, Optional, TextIO, Tuple

from hygrolet_fleet.messages import say
from hygrolet_fleet.sensors import READ, Sensor

# Failures in a row before a sensor is reported: at a DHT22's 2 s, 6 s of
# nothing.
REPORT_AFTER = 3
# While it keeps failing, at most one line a sensor in this time.
REPORT_EVERY_S = 600.0


def describe(sensor: Sensor) -> str:
    return "%s (%s)" % (sensor.label, sensor.name) if sensor.label else sensor.name


class Health:
    def __init__(self, stream: Optional[TextIO] = None,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.stream = stream
        self.clock = clock
        self.failing: Dict[str, int] = {}  # failures in a row, by sensor
        self.reported_at: Dict[str, float] = {}
        self.readings = 0  # readings taken, of every sensor

    def failed(self, sensor: Sensor, status: Tuple[int, str]) -> None:
        row = self.failing.get(sensor.name, 0) + 1
        self.failing[sensor.name] = row
        if row < REPORT_AFTER:
            return
        last = self.reported_at.get(sensor.name)
        now = self.clock()
        if last is not None and now - last < REPORT_EVERY_S:
            return
        self.reported_at[sensor.name] = now
        say("%s: no reading in %d attempts in a row; last: %s (%d)" % (describe(sensor), row, status[1], status[0]),
            self.stream)

    def measured(self, sensor: Sensor, status: Tuple[int, str]) -> None:
        if status == READ:
            self.read(sensor)
        else:
            self.failed(sensor, status)

    def read(self, sensor: Sensor) -> None:
        self.readings += 1
        row = self.failing.pop(sensor.name, 0)
        if self.reported_at.pop(sensor.name, None) is not None:
            say("%s: reading again after %d failed attempts" % (describe(sensor), row), self.stream)
