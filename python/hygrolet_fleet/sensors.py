"""A sensor as the command knows it: its type (or auto, to be found), its
GPIO line, its name, its pace and its own settings; given as TYPE:PIN, and
read by reader.py."""
import re
from typing import NamedTuple, Optional

import hygrolet

from hygrolet_fleet.adjust import Adjuster
from hygrolet_fleet.autodetect import Detector
from hygrolet_fleet.sensor_settings import SensorSettings
from hygrolet_fleet.values import whole_number

# A sensor asked again sooner than this may answer with its previous reading,
# or not at all.
MIN_INTERVAL_S = {hygrolet.DHT11: hygrolet.DHT11_MIN_INTERVAL, hygrolet.DHT22: hygrolet.DHT22_MIN_INTERVAL}

# A type to be found from the sensor's answers (autodetect.py).
AUTO = 0
AUTO_WORD = "auto"


class Reading(NamedTuple):
    sensor: "Sensor"
    time: float  # seconds since the epoch
    temperature: float  # degrees Celsius
    humidity: float  # percent
    # Derived, where the sensor's settings ask for them.
    dew_point: Optional[float] = None  # degrees Celsius
    absolute_humidity: Optional[float] = None  # grams a cubic metre


# The GPIO lines a sensor may be on: those of the source that measures, which
# hygrolet.read checks (0 to 53 with the registers, 0 to 27 on a Raspberry
# Pi 5, the chip's with the character device), numbered from 0 in 16 bits.
PINS = range(hygrolet.PIN_MIN, 1 << 16)


class Sensor:
    """A sensor on a line. `name` is TYPE:PIN as given (auto:4 for one whose
    type is to be found), the key that every output carries; `label` is the
    user's name for it (kitchen), or None; `type` is 11 or 22, or None while
    an auto sensor's is not yet found."""

    def __init__(self, sensor_type: int, pin: int, every: float = 0.0, label: Optional[str] = None,
                 settings: SensorSettings = SensorSettings()) -> None:
        if sensor_type != AUTO and sensor_type not in MIN_INTERVAL_S:
            raise ValueError("sensor type must be %s, not %d" % (" or ".join(map(str, MIN_INTERVAL_S)), sensor_type))
        if pin not in PINS:
            raise ValueError("a GPIO line is %d to %d, not %d" % (PINS[0], PINS[-1], pin))
        if label is not None and not LABEL.fullmatch(label):
            raise ValueError("a sensor's name is letters, digits, spaces, _ and -, at most 64, not %r" % label)
        if settings.power == pin:
            raise ValueError("power=%d is the sensor's own line: its VCC needs a line of its own" % pin)
        self.given = sensor_type
        self.detector = Detector() if sensor_type == AUTO else None
        self.pin = pin
        self.label = label
        self.settings = settings
        self.adjuster = Adjuster(settings)
        self.interval = max(every, self.min_interval)
        self.next_at = 0.0  # monotonic time it may next be read
        # The present interval: when its first attempt began, and the attempts in it.
        self.interval_began: Optional[float] = None
        self.attempts = 0

    @property
    def min_interval(self) -> float:
        """Seconds it must be left between measurements; until its type is
        found, an auto sensor is asked no faster than the slower type allows."""
        return MIN_INTERVAL_S[self.type] if self.type else max(MIN_INTERVAL_S.values())

    @property
    def type(self) -> Optional[int]:
        return self.detector.found if self.detector else self.given

    @property
    def name(self) -> str:
        return "%s:%d" % (AUTO_WORD if self.given == AUTO else self.given, self.pin)

    @property
    def title(self) -> str:
        """What a person reads: the user's name, else type and line."""
        return self.label or "%s GPIO %d" % ("DHT sensor" if self.given == AUTO else "DHT%d" % self.given, self.pin)

    def __repr__(self) -> str:
        return "Sensor(%s%s)" % (self.name, "" if self.label is None else "=" + self.label)


# A name that reads well in Home Assistant and a Prometheus label (both take
# UTF-8: Küche is a name), and needs no quoting in a configuration file or a
# shell. Letters and digits of any script; no control character.
LABEL = re.compile(r"\w[\w -]{0,63}")


# The DHT22's other name, as Aosong sells it.
ALIASES = {"am2302": "22"}


def parse_type(text: str) -> int:
    """11 or 22, also written dht22 or DHT22, am2302 for the DHT22, or auto."""
    if text.lower() == AUTO_WORD:
        return AUTO
    digits = ALIASES.get(text.lower(), text[3:] if text[:3].lower() == "dht" else text)
    if digits not in [str(t) for t in MIN_INTERVAL_S]:
        raise ValueError("a sensor type is %s or %s, not %r" % (", ".join(map(str, MIN_INTERVAL_S)), AUTO_WORD, text))
    return int(digits)


def parse_sensor(text: str, every: float = 0.0, label: Optional[str] = None,
                 settings: SensorSettings = SensorSettings()) -> Sensor:
    """TYPE:PIN, e.g. 22:4 or dht22:4, optionally named: 22:4=kitchen."""
    where, named, name = text.partition("=")
    if named:
        label = name
    try:
        type_text, pin_text = where.split(":")
        pin = whole_number(pin_text)
    except ValueError:
        raise ValueError("a sensor is TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen, not %r" % text)
    return Sensor(parse_type(type_text.strip()), pin, every, label, settings)
