"""A sensor's one filter chain, which every output's readings come through
alike, in this order:
  1. calibration: an offset, or a line through two measured points;
  2. with --reject-jumps, a reading far from the median of the last few is
     dropped: a wildly wrong reading that still passed every check;
  3. the median of the last `median` readings, and the derived values;
  4. delta-* and publish-every: a reading goes out when it has moved by a
     delta since the last that went out, or publish-every intervals have
     passed; without either setting, every reading goes out.
The module's raw values are untouched: the chain works on copies."""
import statistics
import time
from collections import deque
from typing import Callable, Deque, Optional, Tuple

from hygrolet_fleet.derived import absolute_humidity, dew_point
from hygrolet_fleet.outcomes import JUMP, READ, Outcome
from hygrolet_fleet.sensor_settings import Points
from hygrolet_fleet.sensors import Reading, Sensor

MOST_HUMIDITY = 100.0
# --reject-jumps: the readings a new one is judged against, the fewest it
# takes to judge, and how far from their median a value may be.
JUMP_WINDOW, JUMP_JUDGED_FROM = 5, 3
MOST_JUMP = (5.0, 10.0)  # degrees C, percent
# A reading due after N intervals may come a little early: the intervals
# are kept from the start of each attempt, not to the millisecond.
EARLY_SHARE_OF_INTERVAL = 0.5


def calibrated(value: float, offset: float, through: Optional[Points]) -> float:
    if through is None:
        return value + offset
    (r1, t1), (r2, t2) = through
    return t1 + (value - r1) * (t2 - t1) / (r2 - r1)


def moved(value: float, last: float, delta: Optional[float]) -> bool:
    return delta is not None and abs(value - last) >= delta


class Chain:
    """`clock` is monotonic: a step of the wall clock holds nothing back."""

    def __init__(self, sensor: Sensor, reject_jumps: bool = False,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.sensor = sensor
        self.clock = clock
        self.jumps: Optional[Deque[Tuple[float, float]]] = deque(maxlen=JUMP_WINDOW) if reject_jumps else None
        self.recent: Deque[Tuple[float, float]] = deque(maxlen=sensor.settings.median)
        # When the last reading went out, and its values.
        self.sent: Optional[Tuple[float, float, float]] = None

    def apply(self, reading: Reading) -> Tuple[Optional[Reading], Outcome]:
        """The reading as it goes out, or None for one that does not; and
        what the measurement came to."""
        s = self.sensor.settings
        temperature = calibrated(reading.temperature, s.temperature_offset, s.temperature_points)
        # A calibration may carry a humidity past what humidity can be.
        humidity = min(max(calibrated(reading.humidity, s.humidity_offset, s.humidity_points), 0.0), MOST_HUMIDITY)
        if self.jumped(temperature, humidity):
            return None, JUMP
        self.recent.append((temperature, humidity))
        if len(self.recent) > 1:
            temperature = statistics.median(t for t, _ in self.recent)
            humidity = statistics.median(h for _, h in self.recent)
        if not self.due(temperature, humidity):
            return None, READ
        return reading._replace(
            temperature=temperature, humidity=humidity,
            dew_point=dew_point(temperature, humidity) if s.dew_point else None,
            absolute_humidity=absolute_humidity(temperature, humidity) if s.absolute_humidity else None), READ

    def jumped(self, temperature: float, humidity: float) -> bool:
        """Judged only against enough history; kept for the median either
        way, so that a real, lasting change is soon accepted."""
        if self.jumps is None:
            return False
        values = (temperature, humidity)
        judged = len(self.jumps) >= JUMP_JUDGED_FROM
        jumps = judged and any(abs(value - statistics.median(past[i] for past in self.jumps)) > limit
                               for i, (value, limit) in enumerate(zip(values, MOST_JUMP)))
        self.jumps.append(values)
        return jumps

    def due(self, temperature: float, humidity: float) -> bool:
        s = self.sensor.settings
        now = self.clock()
        quiet_s = (s.quiet_intervals - EARLY_SHARE_OF_INTERVAL) * self.sensor.interval
        if self.sent is not None and now - self.sent[0] < quiet_s and not (
                moved(temperature, self.sent[1], s.delta_temperature)
                or moved(humidity, self.sent[2], s.delta_humidity)):
            return False
        self.sent = (now, temperature, humidity)
        return True
