"""What each sensor's measurements came to, for the outputs that show it:
the count of each outcome, the last one, the share of good readings over the
last hour, and the power cycles. Read by the exporter's scrapes and the MQTT
diagnostics while the reading loop writes it: behind a lock."""
import threading
import time
from collections import deque
from typing import Callable, Deque, Dict, List, Optional, Tuple

from hygrolet_fleet.loop import Listener
from hygrolet_fleet.outcomes import READ, Outcome
from hygrolet_fleet.sensors import Sensor

SHARE_OVER_S = 3600.0


class Tally(Listener):
    def __init__(self, sensors: List[Sensor], clock: Callable[[], float] = time.monotonic) -> None:
        self.clock = clock
        self.lock = threading.Lock()
        # By sensor: from the start, a reading's count at 0, so that a sensor
        # that never reads shows.
        self.counts: Dict[str, Dict[str, int]] = {s.name: {READ.name: 0} for s in sensors}
        self.last: Dict[str, Outcome] = {}
        self.recent: Dict[str, Deque[Tuple[float, bool]]] = {s.name: deque() for s in sensors}
        self.cycles: Dict[str, int] = {s.name: 0 for s in sensors}

    def measured(self, sensor: Sensor, outcome: Outcome) -> None:
        now = self.clock()
        with self.lock:
            counts = self.counts[sensor.name]
            counts[outcome.name] = counts.get(outcome.name, 0) + 1
            self.last[sensor.name] = outcome
            recent = self.recent[sensor.name]
            recent.append((now, outcome == READ))
            while recent[0][0] < now - SHARE_OVER_S:
                recent.popleft()

    def power_cycled(self, sensor: Sensor, failures: int) -> None:
        with self.lock:
            self.cycles[sensor.name] += 1

    def outcome_counts(self, sensor: Sensor) -> Dict[str, int]:
        with self.lock:
            return dict(self.counts[sensor.name])

    def good_share(self, sensor: Sensor) -> Optional[float]:
        """Percent of the last hour's measurements that gave a reading; None
        before the first."""
        with self.lock:
            recent = self.recent[sensor.name]
            if not recent:
                return None
            return 100.0 * sum(good for _, good in recent) / len(recent)

    def last_outcome(self, sensor: Sensor) -> Optional[Outcome]:
        with self.lock:
            return self.last.get(sensor.name)

    def power_cycles(self, sensor: Sensor) -> int:
        with self.lock:
            return self.cycles[sensor.name]
