"""Sensors given as TYPE:PIN, with a name of the user's or not, read no faster
than each allows, one after another: the one reading loop behind watch, mqtt
and the exporter."""
import re
import statistics
import time
from collections import deque
from typing import Callable, Deque, Dict, Iterator, List, NamedTuple, Optional, Tuple

import hygrolet

# A sensor asked again sooner than this may answer with its previous reading,
# or not at all.
MIN_INTERVAL_S = {hygrolet.DHT11: hygrolet.DHT11_MIN_INTERVAL, hygrolet.DHT22: hygrolet.DHT22_MIN_INTERVAL}


class LineError(OSError):
    """hygrolet.read refused the line: its lock cannot be taken, or the kernel
    refused it. Every other OSError is not the GPIO's."""


class Reading(NamedTuple):
    sensor: "Sensor"
    time: float  # seconds since the epoch
    temperature: float  # degrees Celsius
    humidity: float  # percent


# The GPIO lines a sensor may be on: those of the source that measures, which
# hygrolet.read checks (0 to 53 with the registers, 0 to 27 on a Raspberry
# Pi 5, the chip's with the character device), numbered from 0 in 16 bits.
PINS = range(hygrolet.PIN_MIN, 1 << 16)


class Sensor:
    """A sensor on a line. `name` is TYPE:PIN, the key that every output
    carries; `label` is the user's name for it (kitchen), or None."""

    def __init__(self, sensor_type: int, pin: int, every: float = 0.0, label: Optional[str] = None) -> None:
        if sensor_type not in MIN_INTERVAL_S:
            raise ValueError("sensor type must be %s, not %d" % (" or ".join(map(str, MIN_INTERVAL_S)), sensor_type))
        if pin not in PINS:
            raise ValueError("a GPIO line is %d to %d, not %d" % (PINS[0], PINS[-1], pin))
        if label is not None and not LABEL.fullmatch(label):
            raise ValueError("a sensor's name is letters, digits, spaces, _ and -, at most 64, not %r" % label)
        self.type = sensor_type
        self.pin = pin
        self.label = label
        self.interval = max(every, MIN_INTERVAL_S[sensor_type])
        self.next_at = 0.0  # monotonic time it may next be read

    @property
    def name(self) -> str:
        return "%d:%d" % (self.type, self.pin)

    @property
    def title(self) -> str:
        """What a person reads: the user's name, else type and line."""
        return self.label or "DHT%d GPIO %d" % (self.type, self.pin)

    def __repr__(self) -> str:
        return "Sensor(%s%s)" % (self.name, "" if self.label is None else "=" + self.label)


# A name that reads well in Home Assistant and a Prometheus label (both take
# UTF-8: Küche is a name), and needs no quoting in a configuration file or a
# shell. Letters and digits of any script; no control character.
LABEL = re.compile(r"\w[\w -]{0,63}")


# The DHT22's other name, as Aosong sells it.
ALIASES = {"am2302": "22"}


def parse_type(text: str) -> int:
    """11 or 22, also written dht22 or DHT22, or am2302 for the DHT22."""
    digits = ALIASES.get(text.lower(), text[3:] if text[:3].lower() == "dht" else text)
    if digits not in [str(t) for t in MIN_INTERVAL_S]:
        raise ValueError("a sensor type is %s, not %r" % (" or ".join(map(str, MIN_INTERVAL_S)), text))
    return int(digits)


def parse_sensor(text: str, every: float = 0.0, label: Optional[str] = None) -> Sensor:
    """TYPE:PIN, e.g. 22:4 or dht22:4, optionally named: 22:4=kitchen."""
    where, named, name = text.partition("=")
    if named:
        label = name
    try:
        type_text, pin_text = where.split(":")
        pin = int(pin_text)
    except ValueError:
        raise ValueError("a sensor is TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen, not %r" % text)
    return Sensor(parse_type(type_text.strip()), pin, every, label)


class Reader:
    """Reads sensors, each at its own interval and never faster than it allows,
    one after another. `clock` is monotonic; `sleep` waits."""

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
        # Why the last failed measurement failed: (status, message).
        self.last_status: Tuple[int, str] = (0, "")

    def next_due(self) -> Sensor:
        return min(self.sensors, key=lambda s: s.next_at)

    def read(self, sensor: Sensor) -> Optional[Reading]:
        """One measurement, after waiting until the sensor may be asked."""
        # A sleep may end early: wait again for what is left.
        due = max(sensor.next_at, self.line_free_at.get(sensor.pin, 0.0))
        while due > self.clock():
            self.sleep(due - self.clock())
        try:
            result = hygrolet.read(sensor.type, sensor.pin)
        except OSError as error:
            raise LineError(str(error)) from error
        sensor.next_at = self.clock() + sensor.interval
        self.line_free_at[sensor.pin] = self.clock() + MIN_INTERVAL_S[sensor.type]
        if result is None:
            self.last_status = hygrolet.last_status()
            return None
        temperature, humidity = result
        return Reading(sensor, self.wall(), temperature, humidity)

    def read_with_retries(self, sensor: Sensor, retries: int) -> Optional[Reading]:
        """A reading, retried at the sensor's minimum interval."""
        for _ in range(retries + 1):
            reading = self.read(sensor)
            if reading is not None:
                return reading
        return None


# The status of a measurement that gave a reading.
READ = (hygrolet.STATUS_OK, hygrolet.STATUSES[hygrolet.STATUS_OK][1])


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


def readings(sensors: List[Sensor], sleep: Callable[[float], object] = time.sleep,
             count: Optional[int] = None, reject_jumps: bool = False,
             measured: Optional[Callable[[Sensor, Tuple[int, str]], object]] = None
             ) -> Iterator[Tuple[Sensor, Optional[Reading]]]:
    """Readings from the sensors at their pace, None for a failed one or one
    dropped as a jump, until `count` measurements have been taken (never, if
    None). Waits with `sleep`; calls `measured` with each measurement's
    status, (0, "reading") for a reading. A line's lock that cannot be taken,
    or a line the kernel refuses, raises LineError."""
    reader = Reader(sensors, sleep=sleep)
    jumps = JumpFilter() if reject_jumps else None
    taken = 0
    while count is None or taken < count:
        sensor = reader.next_due()
        reading = reader.read(sensor)
        if measured is not None:
            measured(sensor, reader.last_status if reading is None else READ)
        if reading is not None and jumps is not None and not jumps.accept(reading):
            reading = None
        yield sensor, reading
        taken += 1
