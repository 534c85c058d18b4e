"""The values derived from a temperature and a relative humidity: the dew
point and the absolute humidity."""
import math
from typing import Optional

# Magnus's formula for the saturation vapour pressure over water, with
# Alduchov and Eskridge's constants (1996): within 0.4 % from -40 to 50 C.
MAGNUS_HPA, MAGNUS_A, MAGNUS_B_C = 6.1094, 17.625, 243.04
# Water vapour's specific gas constant, J/(kg K), and 0 C in kelvin.
WATER_VAPOUR_J_PER_KG_K, ZERO_C_K = 461.5, 273.15
# Where the formula holds, and wider: beyond, a calibration gone wrong, and
# no value is better than a meaningless one.
DERIVED_FROM_C, DERIVED_TO_C = -60.0, 100.0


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
