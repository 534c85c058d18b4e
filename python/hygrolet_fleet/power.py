"""A sensor's power line: held high so that the sensor runs, and, when the
sensor has failed power-after attempts in a row, switched off and on again.
DHT sensors are known to hang until their power is cycled; a hung one
answers nothing, or garbage, whatever the host does on its data line."""
import time
from typing import Callable, Dict, List

import hygrolet

from hygrolet_fleet.outcomes import Outcome
from hygrolet_fleet.reader import LineError, wait_until
from hygrolet_fleet.sensors import Sensor

# Long enough off for the sensor's supply capacitance to drain and the chip
# to reset, with a margin over the second that a hung sensor needs off.
POWER_OFF_S = 2.0
# What a hung sensor gives: nothing, or a broken answer. The capture's own
# failures (a level read too slow, edges lost) and a line another process
# holds are no sign of the sensor's state, and leave the count as it is.
HUNG_SIGNS = ("no_answer", "too_few_bits", "checksum", "driver_no_answer", "driver_failed")
# A cycle that did not bring the readings back is not repeated at once: the
# next comes at least this long after, then twice as long each time, at most
# an hour, so that a dead sensor is not switched without end.
FIRST_GAP_S, MOST_GAP_S = 60.0, 3600.0


def drive(line: int, on: bool) -> None:
    try:
        hygrolet.power(line, on)
    except OSError as error:
        raise LineError(str(error)) from error


class Power:
    """The power lines of the sensors that have one. `sleep` waits, as the
    reading loop does, and may end early; `clock` is monotonic."""

    def __init__(self, sensors: List[Sensor], sleep: Callable[[float], object],
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.sensors = [s for s in sensors if s.settings.power is not None]
        self.sleep = sleep
        self.clock = clock
        # By sensor: failed attempts in a row, the last cycle and the gap
        # before the next, while it keeps failing.
        self.failing: Dict[str, int] = {}
        self.cycled_at: Dict[str, float] = {}
        self.gap: Dict[str, float] = {}

    def switch_on(self) -> None:
        """Drives every power line high, then waits for the sensors to settle."""
        for line in self.lines():
            drive(line, True)
        if self.sensors:
            self.wait(hygrolet.POWER_ON_WAIT)

    def lines(self) -> List[int]:
        return [s.settings.power for s in self.sensors if s.settings.power is not None]

    def needs_cycle(self, sensor: Sensor, outcome: Outcome) -> int:
        """The failures in a row when the sensor's power is due a cycle, else 0."""
        if sensor.settings.power is None:
            return 0
        if outcome.code is None or outcome.code == hygrolet.STATUS_OK:
            # A reading, or one kept back: the sensor answers.
            self.failing.pop(sensor.name, None)
            self.cycled_at.pop(sensor.name, None)
            self.gap.pop(sensor.name, None)
            return 0
        if outcome.name not in HUNG_SIGNS:
            return 0
        row = self.failing.get(sensor.name, 0) + 1
        self.failing[sensor.name] = row
        now = self.clock()
        last = self.cycled_at.get(sensor.name)
        gap = self.gap.get(sensor.name, max(FIRST_GAP_S, sensor.interval))
        if row < sensor.settings.power_after or last is not None and now - last < gap:
            return 0
        if last is not None:
            self.gap[sensor.name] = min(2 * gap, MOST_GAP_S)
        self.cycled_at[sensor.name] = now
        self.failing[sensor.name] = 0
        return row

    def cycle(self, sensor: Sensor) -> None:
        line = sensor.settings.power
        assert line is not None
        drive(line, False)
        self.wait(POWER_OFF_S)
        drive(line, True)
        self.wait(hygrolet.POWER_ON_WAIT)

    def wait(self, seconds: float) -> None:
        wait_until(self.clock() + seconds, self.clock, self.sleep)
