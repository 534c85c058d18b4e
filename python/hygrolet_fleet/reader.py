"""Reads sensors, each at its own interval and never faster than it allows,
one after another; a failed attempt is tried again within the interval."""
import math
import time
from typing import Callable, Dict, List, Optional

import hygrolet

from hygrolet_fleet.outcomes import DETECTING, READ, Outcome, of_status
from hygrolet_fleet.sensors import MIN_INTERVAL_S, Reading, Sensor

# Attempts after a failed one within an interval, each as soon as the sensor
# allows: a sensor that misses one start signal still gives the interval's
# reading, and a dead one is asked four times an interval, not without end.
RETRIES_IN_INTERVAL = 3
# Attempts that an auto sensor's type may take to find, beyond the retries
# of a single reading: three as a rule (autodetect.py), more where a frame
# fits both types.
FINDING_ATTEMPTS_MOST = 6
# A reading is shown as unavailable after this many of its intervals without
# one (and, where a sensor publishes only on a change, past the longest quiet).
EXPIRE_AFTER_INTERVALS = 3
# A measurement takes about 0.53 s: the start signal's half second of high,
# its 20 ms low, and the answer.
MEASUREMENT_S = 0.6


def expire_after(sensor: Sensor) -> int:
    """The longest a sensor that still answers may leave its outputs
    without a reading, and some: its quiet intervals and two more, then the
    retries of an interval, each attempt at the sensor's own pace. Home
    Assistant's entities and the exporter's gauges expire after it alike."""
    attempt_s = sensor.min_interval + MEASUREMENT_S
    quiet = (sensor.settings.quiet_intervals + EXPIRE_AFTER_INTERVALS - 1) * max(sensor.interval, attempt_s)
    return int(math.ceil(quiet + (RETRIES_IN_INTERVAL + 1) * attempt_s))


def wait_until(when: float, clock: Callable[[], float], sleep: Callable[[float], object]) -> None:
    """Sleeps until `clock` says `when`: a sleep may end early."""
    while True:
        left = when - clock()
        if left <= 0:
            return
        sleep(left)


class LineError(OSError):
    """hygrolet.read refused the line: its lock cannot be taken, or the kernel
    refused it. Every other OSError is not the GPIO's."""


class Reader:
    """`clock` is monotonic; `sleep` waits; `wall` is the readings' time."""

    def __init__(self, sensors: List[Sensor], clock: Callable[[], float] = time.monotonic,
                 sleep: Callable[[float], object] = time.sleep,
                 wall: Callable[[], float] = time.time) -> None:
        self.sensors = sensors
        self.clock = clock
        self.sleep = sleep
        self.wall = wall
        # When each line may next be asked: whatever sensor object names it,
        # the sensor on a line is one.
        self.line_free_at: Dict[int, float] = {}
        # What the last measurement came to.
        self.last: Outcome = READ
        self.attempts = 0

    def due(self, sensor: Sensor) -> float:
        return max(sensor.next_at, self.line_free_at.get(sensor.pin, 0.0))

    def next_due(self) -> Sensor:
        return min(self.sensors, key=self.due)

    def read(self, sensor: Sensor) -> Optional[Reading]:
        """One measurement, after waiting until the sensor may be asked."""
        wait_until(self.due(sensor), self.clock, self.sleep)
        began = self.clock()
        if sensor.interval_began is None:
            sensor.interval_began, sensor.attempts = began, 0
        sensor.attempts += 1
        read_as = sensor.detector.type_to_read() if sensor.detector else sensor.given
        try:
            result = hygrolet.read(read_as, sensor.pin)
        except OSError as error:
            raise LineError(str(error)) from error
        status = hygrolet.STATUS_OK if result is not None else hygrolet.last_status()[0]
        if sensor.detector:
            self.last, usable = sensor.detector.judge(read_as, status)
        else:
            self.last, usable = of_status(status), result is not None
        now = self.clock()
        self.line_free_at[sensor.pin] = now + MIN_INTERVAL_S[read_as]
        self.schedule(sensor, now, self.last == READ)
        if result is None or not usable:
            return None
        temperature, humidity = result
        return Reading(sensor, self.wall(), temperature, humidity)

    def schedule(self, sensor: Sensor, now: float, read: bool) -> None:
        """The next interval after a reading or the interval's last attempt;
        else a retry, as soon as the sensor allows."""
        began = sensor.interval_began if sensor.interval_began is not None else now
        ends = began + sensor.interval
        if not read and sensor.attempts <= RETRIES_IN_INTERVAL and now + sensor.min_interval < ends:
            sensor.next_at = now + sensor.min_interval
            return
        sensor.next_at = ends
        sensor.interval_began = None

    def read_again(self, sensor: Sensor, at: float) -> None:
        """The sensor asked at `at`, within its interval's attempts: after
        its power came back."""
        sensor.next_at = at

    def read_with_retries(self, sensor: Sensor, retries: int) -> Optional[Reading]:
        """A reading, retried at the sensor's minimum interval; the attempts
        that find an auto sensor's type are not retries. `attempts` says how
        many were made."""
        self.attempts = 0
        failures = 0
        while failures <= retries and self.attempts < retries + 1 + FINDING_ATTEMPTS_MOST:
            self.attempts += 1
            reading = self.read(sensor)
            if reading is not None:
                return reading
            failures += self.last != DETECTING
        return None
