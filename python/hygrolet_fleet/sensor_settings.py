"""A sensor's own settings: what follows TYPE:PIN on its line in the
configuration file's [sensors], as KEY=VALUE words, over as many indented
lines as it takes:

    [sensors]
    kitchen = 22:4 power=17 temperature-offset=-0.8
        median=5 dew-point=yes

Each key once, in this table, with how its value is read and what it means;
the README's table of them is this one. A value is refused with the key and
what is wrong, never half taken.
"""
import math
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Tuple

import hygrolet

from hygrolet_fleet.values import decimal_number, whole, yes_no

# A power cycle's figures: failed attempts in a row before it by default.
POWER_AFTER_DEFAULT = 5
# Intervals between published readings at most, when only a change of a
# delta publishes sooner.
PUBLISH_EVERY_WITH_DELTA = 10

Points = Tuple[Tuple[float, float], Tuple[float, float]]
# The scale a two-point calibration may give the readings: a sensor that
# needs more, or a falling line, is broken or was measured wrong.
MOST_SCALE = (0.5, 2.0)


def number(low: float, high: float) -> Callable[[str], float]:
    def parse(text: str) -> float:
        value = decimal_number(text)
        if not math.isfinite(value) or not low <= value <= high:
            raise ValueError("must be %g to %g, not %s" % (low, high, text))
        return value
    return parse


def points(low: float, high: float) -> Callable[[str], Points]:
    """Two readings and what each should have been, READ:TRUE,READ:TRUE, as
    measured against a reference: 0.4:0,36.6:37."""
    value = number(low, high)

    def parse(text: str) -> Points:
        try:
            pairs = [tuple(pair.split(":")) for pair in text.split(",")]
            (r1, t1), (r2, t2) = pairs
        except ValueError:
            raise ValueError("is two readings and their true values, READ:TRUE,READ:TRUE, not %r" % text)
        first, second = (value(r1), value(t1)), (value(r2), value(t2))
        if first[0] == second[0]:
            raise ValueError("needs two different readings, not %r twice" % r1)
        scale = (second[1] - first[1]) / (second[0] - first[0])
        if not MOST_SCALE[0] <= scale <= MOST_SCALE[1]:
            raise ValueError("scales the readings by %.2f: a sensor is off by an offset and a little in scale, "
                             "%g to %g at most" % (scale, MOST_SCALE[0], MOST_SCALE[1]))
        return first, second
    return parse


class Key(NamedTuple):
    key: str
    parse: Callable[[str], Any]
    help: str

    @property
    def attribute(self) -> str:
        return self.key.replace("-", "_")


# The temperature the sensors report, and a humidity in percent.
TEMPERATURE, HUMIDITY = (-50.0, 100.0), (0.0, 100.0)

KEYS = (
    Key("power", whole(hygrolet.PIN_MIN, hygrolet.LINE_MOST), "the GPIO line (BCM) that feeds the sensor's VCC: a sensor that keeps "
        "failing is switched off and on again"),
    Key("power-after", whole(1, 100), "failed attempts in a row before the power is cycled (default: %d)"
        % POWER_AFTER_DEFAULT),
    Key("temperature-offset", number(-20, 20), "degrees C added to each temperature"),
    Key("humidity-offset", number(-50, 50), "percent added to each humidity"),
    Key("temperature-points", points(*TEMPERATURE), "two-point calibration: READ:TRUE,READ:TRUE in degrees C"),
    Key("humidity-points", points(*HUMIDITY), "two-point calibration: READ:TRUE,READ:TRUE in percent"),
    Key("median", whole(1, 99), "each value the median of the last N readings (default: 1, none)"),
    Key("delta-temperature", number(0, 100), "publish a reading only when the temperature has changed by this "
        "much, or the humidity by its delta, since the last published, or publish-every has passed"),
    Key("delta-humidity", number(0, 100), "as delta-temperature, in percent"),
    Key("publish-every", whole(1, 1000), "publish at least every N intervals (default: every reading, or %d "
        "with a delta)" % PUBLISH_EVERY_WITH_DELTA),
    Key("dew-point", yes_no, "also publish the dew point (degrees C)"),
    Key("absolute-humidity", yes_no, "also publish the absolute humidity (g/m3)"),
)
BY_KEY = {key.key: key for key in KEYS}


class SensorSettings(NamedTuple):
    power: Optional[int] = None
    power_after: int = POWER_AFTER_DEFAULT
    temperature_offset: float = 0.0
    humidity_offset: float = 0.0
    temperature_points: Optional[Points] = None
    humidity_points: Optional[Points] = None
    median: int = 1
    delta_temperature: Optional[float] = None
    delta_humidity: Optional[float] = None
    publish_every: Optional[int] = None
    dew_point: bool = False
    absolute_humidity: bool = False

    @property
    def quiet_intervals(self) -> int:
        """Intervals that may pass between published readings."""
        if self.publish_every is not None:
            return self.publish_every
        has_delta = self.delta_temperature is not None or self.delta_humidity is not None
        return PUBLISH_EVERY_WITH_DELTA if has_delta else 1


def parse_settings(words: List[str]) -> SensorSettings:
    """KEY=VALUE words into settings; ValueError names the key."""
    values: Dict[str, Any] = {}
    for word in words:
        key, equals, text = word.partition("=")
        if not equals or key not in BY_KEY:
            raise ValueError("%r is not KEY=VALUE of a sensor's keys: %s" % (word, ", ".join(BY_KEY)))
        if BY_KEY[key].attribute in values:
            raise ValueError("%s given twice" % key)
        try:
            values[BY_KEY[key].attribute] = BY_KEY[key].parse(text)
        except ValueError as error:
            raise ValueError("%s: %s" % (key, error))
    for quantity in ("temperature", "humidity"):
        if quantity + "_offset" in values and quantity + "_points" in values:
            raise ValueError("%s-offset and %s-points: one calibration or the other" % (quantity, quantity))
    if "power_after" in values and "power" not in values:
        raise ValueError("power-after without power: no line to cycle")
    return SensorSettings(**values)
