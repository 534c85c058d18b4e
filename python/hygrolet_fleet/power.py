"""A sensor's power line: held high so that the sensor runs, and, when the
sensor has failed power-after attempts in a row, switched off and on again.
DHT sensors are known to hang until their power is cycled; a hung one
answers nothing, or garbage, whatever the host does on its data line."""
import time
from typing import Callable, Dict, List

import hygrolet

from hygrolet_fleet.outcomes import Outcome
from hygrolet_fleet.reader import LineError
from hygrolet_fleet.sensors import Sensor

# Long enough off for the sensor's supply capacitance to drain and the chip
# to reset, with a margin over the second that a hung sensor needs off.
POWER_OFF_S = 2.0
# Failures a power cycle cannot mend: another process holds the line, or a
# sensor of another type answers.
NOT_HUNG = ("line_busy", "type_changed")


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
        self.failing: Dict[str, int] = {}  # failed attempts in a row, by sensor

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
        if sensor.settings.power is None or outcome.name in NOT_HUNG:
            return 0
        if outcome.code == hygrolet.STATUS_OK or outcome.code is None:
            # A reading, or one kept back: the sensor answers.
            self.failing.pop(sensor.name, None)
            return 0
        row = self.failing.get(sensor.name, 0) + 1
        if row < sensor.settings.power_after:
            self.failing[sensor.name] = row
            return 0
        self.failing.pop(sensor.name, None)
        return row

    def cycle(self, sensor: Sensor) -> None:
        line = sensor.settings.power
        assert line is not None
        drive(line, False)
        self.wait(POWER_OFF_S)
        drive(line, True)
        self.wait(hygrolet.POWER_ON_WAIT)

    def wait(self, seconds: float) -> None:
        until = self.clock() + seconds
        while self.clock() < until:
            self.sleep(until - self.clock())
