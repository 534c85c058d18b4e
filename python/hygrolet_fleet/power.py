"""A sensor's power line: held high so that the sensor runs, and, when the
sensor has failed power-after attempts in a row, the last as a hung sensor
fails, switched off and on again.
DHT sensors are known to hang until their power is cycled; a hung one
answers nothing, or garbage, whatever the host does on its data line."""
import time
from typing import Callable, List

import hygrolet

from hygrolet_fleet.outcomes import Outcome
from hygrolet_fleet.reader import LineError, wait_until
from hygrolet_fleet.sensors import Sensor
from hygrolet_fleet.state import SensorState

# Long enough off for the sensor's supply capacitance to drain and the chip
# to reset, with a margin over the second that a hung sensor needs off.
POWER_OFF_S = 2.0
# What a hung sensor gives: nothing, or a broken answer. The capture's own
# failures (a level read too slow, edges lost) and a line another process
# holds are no sign of the sensor's state: no cycle follows one.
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


def cycle_due(state: SensorState, outcome: Outcome, now: float) -> bool:
    """Whether the sensor's power is due a cycle: it has one, its failures
    in a row since the last cycle reach power-after, the last a hung
    sensor's, and the gap since a cycle that did not help has passed. A
    reading, or one kept back, shows the sensor answers: the gap starts
    afresh."""
    sensor = state.sensor
    if sensor.settings.power is None:
        return False
    if state.failures == 0:
        state.cycled_at, state.cycled_after, state.cycle_gap = None, 0, None
        return False
    if outcome.name not in HUNG_SIGNS or state.failures - state.cycled_after < sensor.settings.power_after:
        return False
    gap = state.cycle_gap if state.cycle_gap is not None else max(FIRST_GAP_S, sensor.interval)
    if state.cycled_at is not None:
        if now - state.cycled_at < gap:
            return False
        state.cycle_gap = min(2 * gap, MOST_GAP_S)
    state.cycled_at, state.cycled_after = now, state.failures
    return True


class Power:
    """Drives the power lines. `sleep` waits, as the reading loop does, and
    may end early; `clock` is monotonic."""

    def __init__(self, sleep: Callable[[float], object], clock: Callable[[], float] = time.monotonic) -> None:
        self.sleep = sleep
        self.clock = clock

    def switch_on(self, sensors: List[Sensor]) -> None:
        """Drives every power line high, then waits for the sensors to settle."""
        lines = [s.settings.power for s in sensors if s.settings.power is not None]
        for line in lines:
            drive(line, True)
        if lines:
            self.wait(hygrolet.POWER_ON_WAIT)

    def cycle(self, sensor: Sensor) -> None:
        line = sensor.settings.power
        assert line is not None
        drive(line, False)
        self.wait(POWER_OFF_S)
        drive(line, True)
        self.wait(hygrolet.POWER_ON_WAIT)

    def wait(self, seconds: float) -> None:
        wait_until(self.clock() + seconds, self.clock, self.sleep)
