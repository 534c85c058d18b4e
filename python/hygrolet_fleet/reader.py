"""Measures sensors, each at its own interval and never faster than it
allows, one after another; a failed attempt is tried again within the
interval."""
import math
import time
from typing import Callable, Dict, List, Optional, Tuple

import hygrolet

from hygrolet_fleet.outcomes import DETECTING, READ, Outcome, of_status
from hygrolet_fleet.sensors import MIN_INTERVAL_S, Reading, Sensor
from hygrolet_fleet.state import SensorState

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


def longest_attempt(sensor: Sensor) -> float:
    """Seconds from one attempt's start to the next's at most: a read that
    captures twice to confirm its frame, the sensor's interval between the
    two, then the interval the sensor must be left."""
    min_interval = MIN_INTERVAL_S.get(sensor.type, max(MIN_INTERVAL_S.values()))
    return 2 * hygrolet.CAPTURE_TIME + 2 * min_interval


def expire_after(sensor: Sensor) -> int:
    """The longest a sensor that still answers may leave its outputs
    without a reading, and some: its quiet intervals and two more, then the
    retries of an interval, each attempt at its longest. Home Assistant's
    entities and the exporter's gauges expire after it alike."""
    attempt_s = longest_attempt(sensor)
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

    def __init__(self, clock: Callable[[], float] = time.monotonic, sleep: Callable[[float], object] = time.sleep,
                 wall: Callable[[], float] = time.time) -> None:
        self.clock = clock
        self.sleep = sleep
        self.wall = wall
        # When each line may next be asked: whatever names it, the sensor on
        # a line is one.
        self.line_free_at: Dict[int, float] = {}
        self.attempts = 0  # of the last read_with_retries

    def due(self, state: SensorState) -> float:
        return max(state.next_at, self.line_free_at.get(state.sensor.line, 0.0))

    def next_due(self, states: List[SensorState]) -> SensorState:
        return min(states, key=self.due)

    def measure(self, state: SensorState) -> Tuple[Outcome, Optional[Reading]]:
        """One measurement, after waiting until the sensor may be asked: what
        it came to, and its reading as the module gave it, if it may go out."""
        sensor = state.sensor
        wait_until(self.due(state), self.clock, self.sleep)
        began = self.clock()
        if state.interval_began is None:
            state.interval_began, state.attempts = began, 0
        state.attempts += 1
        read_as = state.detector.type_to_read() if state.detector else sensor.type
        try:
            result = hygrolet.read(read_as, sensor.line)
        except OSError as error:
            raise LineError(str(error)) from error
        status = hygrolet.STATUS_OK if result is not None else hygrolet.last_status()[0]
        if state.detector:
            outcome, usable = state.detector.judge(read_as, status)
        else:
            outcome, usable = of_status(status), result is not None
        now = self.clock()
        self.line_free_at[sensor.line] = now + MIN_INTERVAL_S[read_as]
        self.schedule(state, now, outcome == READ)
        if result is None or not usable:
            return outcome, None
        temperature, humidity = result
        return outcome, Reading(sensor, self.wall(), temperature, humidity, read_as)

    def schedule(self, state: SensorState, now: float, read: bool) -> None:
        """The next interval after a reading or the interval's last attempt;
        else a retry, as soon as the sensor allows."""
        began = state.interval_began if state.interval_began is not None else now
        ends = began + state.sensor.interval
        if not read and state.attempts <= RETRIES_IN_INTERVAL and now + state.min_interval < ends:
            state.next_at = now + state.min_interval
            return
        state.next_at = ends
        state.interval_began = None

    def read_again(self, state: SensorState, at: float) -> None:
        """The sensor asked at `at`, within its interval's attempts: after
        its power came back."""
        state.next_at = at

    def read_with_retries(self, state: SensorState, retries: int) -> Tuple[Outcome, Optional[Reading]]:
        """A reading, retried at the sensor's minimum interval, and what the
        last attempt came to; the attempts that find an auto sensor's type
        are not retries. `attempts` says how many were made."""
        self.attempts = 0
        failures = 0
        outcome: Outcome = READ
        while failures <= retries and self.attempts < retries + 1 + FINDING_ATTEMPTS_MOST:
            self.attempts += 1
            outcome, reading = self.measure(state)
            if reading is not None:
                return outcome, reading
            failures += outcome != DETECTING
        return outcome, None
