"""A sensor's readings as its settings ask: calibrated (an offset, or a line
through two measured points), then the median of the last few, and the
values derived from them. The module's raw values are untouched: this works
on the command's copies."""
import math
import statistics
from collections import deque
from typing import Deque, Optional, Tuple

from hygrolet_fleet.sensor_settings import Points, SensorSettings

# Magnus's formula for the saturation vapour pressure over water, with
# Alduchov and Eskridge's constants (1996): within 0.4 % from -40 to 50 C.
MAGNUS_HPA, MAGNUS_A, MAGNUS_B_C = 6.1094, 17.625, 243.04
# Water vapour's specific gas constant, J/(kg K), and 0 C in kelvin.
WATER_VAPOUR_J_PER_KG_K, ZERO_C_K = 461.5, 273.15
MOST_HUMIDITY = 100.0
# Where the formula holds, and wider: beyond, a calibration gone wrong, and
# no value is better than a meaningless one.
DERIVED_FROM_C, DERIVED_TO_C = -60.0, 100.0


def calibrated(value: float, offset: float, through: Optional[Points]) -> float:
    if through is None:
        return value + offset
    (r1, t1), (r2, t2) = through
    return t1 + (value - r1) * (t2 - t1) / (r2 - r1)


def dew_point(temperature: float, humidity: float) -> Optional[float]:
    """Degrees C; None at 0 % humidity, where there is none."""
    if humidity <= 0 or not DERIVED_FROM_C <= temperature <= DERIVED_TO_C:
        return None
    gamma = math.log(humidity / 100.0) + MAGNUS_A * temperature / (MAGNUS_B_C + temperature)
    return MAGNUS_B_C * gamma / (MAGNUS_A - gamma)


def absolute_humidity(temperature: float, humidity: float) -> Optional[float]:
    """Grams of water vapour in a cubic metre of air."""
    if not DERIVED_FROM_C <= temperature <= DERIVED_TO_C:
        return None
    saturation_hpa = MAGNUS_HPA * math.exp(MAGNUS_A * temperature / (MAGNUS_B_C + temperature))
    vapour_pa = humidity / 100.0 * saturation_hpa * 100.0
    return 1000.0 * vapour_pa / (WATER_VAPOUR_J_PER_KG_K * (temperature + ZERO_C_K))


class Adjuster:
    """One sensor's readings made as its settings ask."""

    def __init__(self, settings: SensorSettings) -> None:
        self.settings = settings
        self.recent: Deque[Tuple[float, float]] = deque(maxlen=settings.median)

    def values(self, temperature: float, humidity: float) -> Tuple[float, float]:
        """Calibrated, then the median of the last readings."""
        s = self.settings
        temperature = calibrated(temperature, s.temperature_offset, s.temperature_points)
        # A calibration may carry a humidity past what humidity can be.
        humidity = min(max(calibrated(humidity, s.humidity_offset, s.humidity_points), 0.0), MOST_HUMIDITY)
        self.recent.append((temperature, humidity))
        if len(self.recent) == 1:
            return temperature, humidity
        return (statistics.median(t for t, _ in self.recent), statistics.median(h for _, h in self.recent))

    def derived(self, temperature: float, humidity: float) -> Tuple[Optional[float], Optional[float]]:
        """The dew point and the absolute humidity, each where asked for."""
        return (dew_point(temperature, humidity) if self.settings.dew_point else None,
                absolute_humidity(temperature, humidity) if self.settings.absolute_humidity else None)
