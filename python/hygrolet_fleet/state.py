"""All that the loop learns of one sensor, in one object that the loop owns:
its schedule, its type as found, its filter chain, failures in a row, power
cycles, and what its measurements came to. Outputs read it; the exporter's
scrapes read it from their own threads, through snapshot()."""
import threading
import time
from collections import deque
from typing import Callable, Deque, Dict, List, NamedTuple, Optional

import hygrolet

from hygrolet_fleet.autodetect import Detector
from hygrolet_fleet.filters import Chain
from hygrolet_fleet.outcomes import DETECTING, JUMP, READ, TYPE_CHANGED, Outcome, of_status
from hygrolet_fleet.sensors import MIN_INTERVAL_S, Reading, Sensor

# The good share is over the last hour, kept as a count a minute: its memory
# is bounded however fast the sensor is read.
SHARE_OVER_S = 3600.0
BUCKET_S = 60.0


def outcomes_of(sensor: Sensor) -> List[Outcome]:
    """What a sensor's measurements can come to: a reading, each failure
    the module gives, and, for a sensor given as auto, a reading kept back
    while its type is found and a type that changed."""
    found = [READ] + [of_status(code) for code in sorted(hygrolet.FAILURES, reverse=True)]
    return found + ([DETECTING, TYPE_CHANGED] if sensor.auto else [])


class Bucket:
    def __init__(self, minute: int) -> None:
        self.minute = minute
        self.good = 0
        self.all = 0


class Snapshot(NamedTuple):
    """A sensor's figures at one moment, each consistent with the others."""
    counts: Dict[str, int]  # by outcome's name, every outcome from the start
    last: Optional[Outcome]
    reading: Optional[Reading]  # the last that went out
    power_cycles: int
    good_share: Optional[float]  # percent of the last hour's measurements; None before the first
    type: Optional[int]  # found, for an auto sensor


class SensorState:
    def __init__(self, sensor: Sensor, reject_jumps: bool = False,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.sensor = sensor
        self.clock = clock
        self.detector = Detector() if sensor.auto else None
        self.chain = Chain(sensor, reject_jumps, clock)
        # The schedule (reader.py): when it may next be asked, and the present
        # interval's start and attempts.
        self.next_at = 0.0
        self.interval_began: Optional[float] = None
        self.attempts = 0
        # Failed attempts in a row (a reading kept back while the type is
        # found is none), and the power cycles (power.py): how many, when
        # the last came, at which count of failures, and the gap before the
        # next may.
        self.failures = 0
        self.ended_failures = 0  # those the last reading after failures ended
        self.power_cycles = 0
        self.cycled_at: Optional[float] = None
        self.cycled_after = 0
        self.cycle_gap: Optional[float] = None
        self.lock = threading.Lock()
        self.counts = {o.name: 0 for o in outcomes_of(sensor)}
        self.last: Optional[Outcome] = None
        self.reading: Optional[Reading] = None
        self.minutes: Deque[Bucket] = deque()

    @property
    def type(self) -> Optional[int]:
        """11 or 22; None while an auto sensor's type is not yet found."""
        return self.detector.found if self.detector else self.sensor.type

    @property
    def min_interval(self) -> float:
        """Seconds it must be left between measurements; the slower type's
        until an auto sensor's is found."""
        return MIN_INTERVAL_S[self.type] if self.type else max(MIN_INTERVAL_S.values())

    def record(self, outcome: Outcome, reading: Optional[Reading]) -> None:
        """What a measurement came to, and the reading that went out of it."""
        if outcome in (READ, JUMP):
            # A jump is still the sensor's answer.
            self.failures, self.ended_failures = 0, self.failures or self.ended_failures
        elif outcome != DETECTING:
            self.failures += 1
        minute = int(self.clock() // BUCKET_S)
        with self.lock:
            self.counts[outcome.name] = self.counts.get(outcome.name, 0) + 1
            self.last = outcome
            if reading is not None:
                self.reading = reading
            if not self.minutes or self.minutes[-1].minute != minute:
                self.minutes.append(Bucket(minute))
            self.minutes[-1].all += 1
            self.minutes[-1].good += outcome == READ
            while self.minutes[0].minute <= minute - SHARE_OVER_S // BUCKET_S:
                self.minutes.popleft()

    def cycled(self) -> None:
        with self.lock:
            self.power_cycles += 1

    def snapshot(self) -> Snapshot:
        with self.lock:
            attempts = sum(bucket.all for bucket in self.minutes)
            share = 100.0 * sum(bucket.good for bucket in self.minutes) / attempts if attempts else None
            return Snapshot(dict(self.counts), self.last, self.reading, self.power_cycles, share, self.type)
