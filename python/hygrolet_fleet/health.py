"""Says on standard error when a sensor keeps failing, and when it reads
again: under a service manager that is the journal, which would otherwise
show nothing while a sensor is wired wrong or gone.

One failure is common (a sensor misses a start signal now and then) and says
nothing; a few in a row do. While a sensor keeps failing it is reported again
at a bounded rate, with its last status, so that a dead sensor neither floods
the journal nor falls silent.
"""
import time
from typing import Callable, Dict, Optional, Set, TextIO

from hygrolet_fleet.loop import Listener
from hygrolet_fleet.messages import say
from hygrolet_fleet.outcomes import DETECTING, JUMP, READ, TYPE_CHANGED, Outcome
from hygrolet_fleet.power import POWER_OFF_S
from hygrolet_fleet.sensors import Reading, Sensor

# Failures in a row before a sensor is reported: at a DHT22's 2 s, 6 s of
# nothing.
REPORT_AFTER = 3
# While it keeps failing, at most one line a sensor in this time.
REPORT_EVERY_S = 600.0


def describe(sensor: Sensor) -> str:
    return "%s (%s)" % (sensor.label, sensor.name) if sensor.label else sensor.name


class Health(Listener):
    def __init__(self, stream: Optional[TextIO] = None,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.stream = stream
        self.clock = clock
        self.failing: Dict[str, int] = {}  # failures in a row, by sensor
        self.reported_at: Dict[str, float] = {}
        self.cycle_reported_at: Dict[str, float] = {}
        self.cycles: Dict[str, int] = {}
        self.changed: Set[str] = set()  # auto sensors that answered as the other type
        self.readings = 0  # readings taken, of every sensor

    def due(self, when: Dict[str, float], sensor: Sensor) -> bool:
        """Whether a sensor's report of a kind may be said now."""
        last = when.get(sensor.name)
        now = self.clock()
        if last is not None and now - last < REPORT_EVERY_S:
            return False
        when[sensor.name] = now
        return True

    def failed(self, sensor: Sensor, outcome: Outcome) -> None:
        row = self.failing.get(sensor.name, 0) + 1
        self.failing[sensor.name] = row
        if row >= REPORT_AFTER and self.due(self.reported_at, sensor):
            say("%s: no reading in %d attempts in a row; last: %s" % (describe(sensor), row, outcome), self.stream)

    def measured(self, sensor: Sensor, outcome: Outcome, reading: Optional[Reading]) -> None:
        if outcome == TYPE_CHANGED and sensor.name not in self.changed:
            # Said once, at once: readings stop until someone looks.
            self.changed.add(sensor.name)
            say("%s: found to be a DHT%s, it now answers as the other type; its readings are refused until "
                "hygrolet is restarted: was the sensor changed?" % (describe(sensor), sensor.type), self.stream)
        if outcome in (READ, JUMP):
            # A jump is still the sensor's answer.
            self.read(sensor)
        elif outcome != DETECTING:
            self.failed(sensor, outcome)

    def power_cycled(self, sensor: Sensor, failures: int) -> None:
        self.cycles[sensor.name] = self.cycles.get(sensor.name, 0) + 1
        if self.due(self.cycle_reported_at, sensor):
            say("%s: no reading in %d attempts in a row: switched its power (GPIO %s) off for %g s and on again "
                "(%d times so far)" % (describe(sensor), failures, sensor.settings.power, POWER_OFF_S,
                                       self.cycles[sensor.name]), self.stream)

    def read(self, sensor: Sensor) -> None:
        self.readings += 1
        row = self.failing.pop(sensor.name, 0)
        if self.reported_at.pop(sensor.name, None) is not None:
            say("%s: reading again after %d failed attempts" % (describe(sensor), row), self.stream)
