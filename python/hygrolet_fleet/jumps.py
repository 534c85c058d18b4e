"""--reject-jumps: a reading far from the median of the sensor's last few is
dropped."""
import statistics
from collections import deque
from typing import Deque, Dict, Tuple

from hygrolet_fleet.sensors import Reading


class JumpFilter:
    """Drops a reading that jumps far from the median of the sensor's last
    few: a wildly wrong reading that still passed every check."""

    def __init__(self, window: int = 5, max_temperature_jump: float = 5.0,
                 max_humidity_jump: float = 10.0) -> None:
        self.window = window
        self.max_jump = (max_temperature_jump, max_humidity_jump)
        self.recent: Dict[str, Deque[Tuple[float, float]]] = {}
        self.dropped = 0

    def accept(self, reading: Reading) -> bool:
        recent = self.recent.setdefault(reading.sensor.name, deque(maxlen=self.window))
        values = (reading.temperature, reading.humidity)
        # Judged only against enough history; kept for the median either way,
        # so that a real, lasting change is soon accepted.
        judged = len(recent) >= 3
        jumps = judged and any(
            abs(value - statistics.median(past[i] for past in recent)) > limit
            for i, (value, limit) in enumerate(zip(values, self.max_jump)))
        recent.append(values)
        if jumps:
            self.dropped += 1
        return not jumps
