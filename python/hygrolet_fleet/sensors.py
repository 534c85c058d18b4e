"""A sensor as the configuration describes it: its type (or auto, to be
found), its GPIO line, the user's name for it and its own settings; given as
TYPE:PIN. Immutable: what the loop learns of a sensor is in state.py."""
import re
from typing import List, NamedTuple, Optional

import hygrolet

from hygrolet_fleet.sensor_settings import SensorSettings
from hygrolet_fleet.values import whole_number

# A sensor asked again sooner than this may answer with its previous reading,
# or not at all.
MIN_INTERVAL_S = {hygrolet.DHT11: hygrolet.DHT11_MIN_INTERVAL, hygrolet.DHT22: hygrolet.DHT22_MIN_INTERVAL}
DHT11_OR_22 = tuple(MIN_INTERVAL_S)

# A type to be found from the sensor's answers (autodetect.py).
AUTO = 0
AUTO_WORD = "auto"

# The GPIO lines a sensor may be on: those of the source that measures, which
# hygrolet.read checks (0 to 53 with the registers, 0 to 27 on a Raspberry
# Pi 5, the chip's with the character device).
LINES = range(hygrolet.PIN_MIN, hygrolet.LINE_MOST + 1)

# A name that reads well in Home Assistant and a Prometheus label (both take
# UTF-8: Küche is a name), and needs no quoting in a configuration file or a
# shell. Letters and digits of any script; no control character.
NAME = re.compile(r"\w[\w -]{0,63}")


class Sensor(NamedTuple):
    """`type` is 11, 22 or AUTO; `name` the user's (kitchen), or None;
    `every` the seconds asked between two readings."""
    type: int
    line: int
    name: Optional[str] = None
    settings: SensorSettings = SensorSettings()
    every: float = 0.0

    @property
    def key(self) -> str:
        """TYPE:PIN as given (auto:4 for one whose type is to be found): the
        key that every output carries."""
        return "%s:%d" % (AUTO_WORD if self.auto else self.type, self.line)

    @property
    def auto(self) -> bool:
        return self.type == AUTO

    @property
    def title(self) -> str:
        """What a person reads: the user's name, else type and line."""
        return self.name or "%s GPIO %d" % ("DHT sensor" if self.auto else "DHT%d" % self.type, self.line)

    @property
    def described(self) -> str:
        """For a message: the name and the key, or the key."""
        return "%s (%s)" % (self.name, self.key) if self.name else self.key

    @property
    def interval(self) -> float:
        """Seconds from one interval's start to the next; until its type is
        found, an auto sensor is asked no faster than the slower type allows."""
        return max(self.every, MIN_INTERVAL_S.get(self.type, max(MIN_INTERVAL_S.values())))


def sensor(sensor_type: int, line: int, name: Optional[str] = None, settings: SensorSettings = SensorSettings(),
           every: float = 0.0) -> Sensor:
    """A Sensor, once its parts make sense; ValueError says what does not."""
    if sensor_type != AUTO and sensor_type not in MIN_INTERVAL_S:
        raise ValueError("sensor type must be %s, not %d" % (" or ".join(map(str, MIN_INTERVAL_S)), sensor_type))
    if line not in LINES:
        raise ValueError("a GPIO line is %d to %d, not %d" % (LINES[0], LINES[-1], line))
    if name is not None and not NAME.fullmatch(name):
        raise ValueError("a sensor's name is letters, digits, spaces, _ and -, at most 64, not %r" % name)
    if settings.power == line:
        raise ValueError("power=%d is the sensor's own line: its VCC needs a line of its own" % line)
    return Sensor(sensor_type, line, name, settings, every)


def one_a_line(sensors: List[Sensor]) -> None:
    """ValueError unless each line is one sensor's, or one sensor's power."""
    lines = [s.line for s in sensors]
    powers = [s.settings.power for s in sensors if s.settings.power is not None]
    for sensor in sensors:
        if lines.count(sensor.line) > 1:
            raise ValueError("GPIO %d is named twice: one sensor a line" % sensor.line)
        power = sensor.settings.power
        if power in lines:
            raise ValueError("GPIO %d is a sensor's line and %s's power line" % (power, sensor.title))
        if power is not None and powers.count(power) > 1:
            raise ValueError("GPIO %d powers two sensors: a power line a sensor, so that cycling one leaves the "
                             "others be" % power)


class Reading(NamedTuple):
    sensor: Sensor
    time: float  # seconds since the epoch
    temperature: float  # degrees Celsius
    humidity: float  # percent
    type: int  # the type that answered: 11 or 22, an auto sensor's as found
    # Derived, where the sensor's settings ask for them.
    dew_point: Optional[float] = None  # degrees Celsius
    absolute_humidity: Optional[float] = None  # grams a cubic metre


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


def parse_sensor(text: str, every: float = 0.0, name: Optional[str] = None,
                 settings: SensorSettings = SensorSettings()) -> Sensor:
    """TYPE:PIN, e.g. 22:4 or dht22:4, optionally named: 22:4=kitchen."""
    where, named, given_name = text.partition("=")
    if named:
        name = given_name
    try:
        type_text, line_text = where.split(":")
        line = whole_number(line_text)
    except ValueError:
        raise ValueError("a sensor is TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen, not %r" % text)
    return sensor(parse_type(type_text.strip()), line, name, settings, every)
