"""Which readings go out where a sensor's settings ask for fewer: one that
has moved by a delta since the last that went out, or the first after
publish-every intervals. Without either setting, every reading goes out."""
import time
from typing import Callable, Dict, Optional, Tuple

from hygrolet_fleet.sensors import Reading

# A reading due after N intervals may come a little early: the intervals
# are kept from the start of each attempt, not to the millisecond.
EARLY_SHARE_OF_INTERVAL = 0.5


class Throttle:
    """`clock` is monotonic: a step of the wall clock holds nothing back."""

    def __init__(self, clock: Callable[[], float] = time.monotonic) -> None:
        self.clock = clock
        # By sensor: when the last reading went out, and its values.
        self.last: Dict[str, Tuple[float, float, float]] = {}

    def due(self, reading: Reading) -> bool:
        sensor = reading.sensor
        s = sensor.settings
        last = self.last.get(sensor.name)
        now = self.clock()
        quiet_s = (s.quiet_intervals - EARLY_SHARE_OF_INTERVAL) * sensor.interval
        if last is not None and now - last[0] < quiet_s and not (
                moved(reading.temperature, last[1], s.delta_temperature)
                or moved(reading.humidity, last[2], s.delta_humidity)):
            return False
        self.last[sensor.name] = (now, reading.temperature, reading.humidity)
        return True


def moved(value: float, last: float, delta: Optional[float]) -> bool:
    return delta is not None and abs(value - last) >= delta
