"""Says on standard error when a sensor keeps failing, and when it reads
again: under a service manager that is the journal, which would otherwise
show nothing while a sensor is wired wrong or gone. Every loop has it.

One failure is common (a sensor misses a start signal now and then) and says
nothing; a few in a row do. While a sensor keeps failing it is reported again
at a bounded rate, with its last status, so that a dead sensor neither floods
the journal nor falls silent.
"""
import time
from typing import Callable, Dict, Optional, Set, TextIO

from hygrolet_fleet.messages import say
from hygrolet_fleet.outcomes import TYPE_CHANGED
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.power import POWER_OFF_S
from hygrolet_fleet.sensors import Reading
from hygrolet_fleet.state import SensorState

# Failures in a row before a sensor is reported: at a DHT22's 2 s, 6 s of
# nothing.
REPORT_AFTER = 3
# While it keeps failing, at most one line a sensor in this time.
REPORT_EVERY_S = 600.0


class Journal(Output):
    def __init__(self, stream: Optional[TextIO] = None, clock: Callable[[], float] = time.monotonic) -> None:
        self.stream = stream
        self.clock = clock
        # By sensor's line: when each kind of report was last said.
        self.reported_at: Dict[int, float] = {}
        self.cycle_reported_at: Dict[int, float] = {}
        self.changed: Set[int] = set()  # auto sensors found to answer as the other type

    def due(self, when: Dict[int, float], state: SensorState) -> bool:
        """Whether a sensor's report of a kind may be said now."""
        last = when.get(state.sensor.line)
        now = self.clock()
        if last is not None and now - last < REPORT_EVERY_S:
            return False
        when[state.sensor.line] = now
        return True

    def measured(self, state: SensorState, reading: Optional[Reading]) -> None:
        sensor, outcome = state.sensor, state.last
        if outcome == TYPE_CHANGED and sensor.line not in self.changed:
            # Said once, at once: readings stop until someone looks.
            self.changed.add(sensor.line)
            say("%s: found to be a DHT%s, it now answers as the other type; its readings are refused until "
                "hygrolet is restarted: was the sensor changed?" % (sensor.described, state.type), self.stream)
        if state.failures >= REPORT_AFTER and self.due(self.reported_at, state):
            say("%s: no reading in %d attempts in a row; last: %s" % (sensor.described, state.failures, outcome),
                self.stream)
        elif state.failures == 0 and sensor.line in self.reported_at:
            del self.reported_at[sensor.line]
            say("%s: reading again after %d failed attempts" % (sensor.described, state.ended_failures), self.stream)

    def power_cycled(self, state: SensorState) -> None:
        if self.due(self.cycle_reported_at, state):
            say("%s: no reading in %d attempts in a row: switched its power (GPIO %s) off for %g s and on again "
                "(%d times so far)" % (state.sensor.described, state.failures, state.sensor.settings.power,
                                       POWER_OFF_S, state.power_cycles), self.stream)
