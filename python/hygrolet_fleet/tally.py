"""What each sensor's measurements came to, for the outputs that show it:
the count of each outcome, the last outcome and reading, the share of good
readings over the last hour, and the power cycles. Read by the exporter's
scrapes and the MQTT diagnostics while the reading loop writes it: behind one
lock, so that a reading and its count are seen together."""
import threading
import time
from collections import deque
from typing import Callable, Deque, Dict, List, NamedTuple, Optional

import hygrolet

from hygrolet_fleet.loop import Listener
from hygrolet_fleet.outcomes import DETECTING, READ, TYPE_CHANGED, Outcome, of_status
from hygrolet_fleet.sensors import Reading, Sensor

# The good share is over the last hour, kept as a count a minute: its memory
# is bounded however fast the sensors are read.
SHARE_OVER_S = 3600.0
BUCKET_S = 60.0


class Bucket:
    def __init__(self, minute: int) -> None:
        self.minute = minute
        self.good = 0
        self.all = 0


class Snapshot(NamedTuple):
    counts: Dict[str, int]  # by outcome's name
    last: Optional[Outcome]
    reading: Optional[Reading]
    power_cycles: int


def outcomes_of(sensor: Sensor) -> List[Outcome]:
    """What a sensor's measurements can come to: a reading, each failure
    the module gives, and, for a sensor given as auto, a reading kept back
    while its type is found and a type that changed."""
    found = [READ] + [of_status(code) for code in sorted(hygrolet.FAILURES, reverse=True)]
    return found + ([DETECTING, TYPE_CHANGED] if sensor.detector else [])


class Tally(Listener):
    def __init__(self, sensors: List[Sensor], clock: Callable[[], float] = time.monotonic) -> None:
        self.clock = clock
        self.lock = threading.Lock()
        # By sensor: from the start, every outcome it can come to at 0, so
        # that a sensor that never reads shows, and a failure's first count
        # is an increase that a rate sees.
        self.counts: Dict[str, Dict[str, int]] = {s.name: {o.name: 0 for o in outcomes_of(s)} for s in sensors}
        self.last: Dict[str, Outcome] = {}
        self.readings: Dict[str, Reading] = {}
        self.minutes: Dict[str, Deque[Bucket]] = {s.name: deque() for s in sensors}
        self.cycles: Dict[str, int] = {s.name: 0 for s in sensors}

    def measured(self, sensor: Sensor, outcome: Outcome, reading: Optional[Reading]) -> None:
        minute = int(self.clock() // BUCKET_S)
        with self.lock:
            counts = self.counts[sensor.name]
            counts[outcome.name] = counts.get(outcome.name, 0) + 1
            self.last[sensor.name] = outcome
            if reading is not None:
                self.readings[sensor.name] = reading
            minutes = self.minutes[sensor.name]
            if not minutes or minutes[-1].minute != minute:
                minutes.append(Bucket(minute))
            minutes[-1].all += 1
            minutes[-1].good += outcome == READ
            while minutes[0].minute <= minute - SHARE_OVER_S // BUCKET_S:
                minutes.popleft()

    def power_cycled(self, sensor: Sensor, failures: int) -> None:
        with self.lock:
            self.cycles[sensor.name] += 1

    def snapshot(self, sensor: Sensor) -> Snapshot:
        with self.lock:
            return Snapshot(dict(self.counts[sensor.name]), self.last.get(sensor.name),
                            self.readings.get(sensor.name), self.cycles[sensor.name])

    def good_share(self, sensor: Sensor) -> Optional[float]:
        """Percent of the last hour's measurements that gave a reading; None
        before the first."""
        with self.lock:
            minutes = self.minutes[sensor.name]
            attempts = sum(bucket.all for bucket in minutes)
            return 100.0 * sum(bucket.good for bucket in minutes) / attempts if attempts else None
