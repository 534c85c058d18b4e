"""The one reading loop behind watch, mqtt and the exporter: the sensors read
at their pace, each reading made as the sensor's settings ask, each
measurement told to the listeners, and a sensor that keeps failing powered
off and on where it has a power line."""
import time
from typing import Callable, Iterator, List, Optional, Sequence, Tuple

from hygrolet_fleet.jumps import JumpFilter
from hygrolet_fleet.outcomes import JUMP, Outcome
from hygrolet_fleet.power import Power
from hygrolet_fleet.reader import Reader
from hygrolet_fleet.sensors import Reading, Sensor


class Listener:
    """Told of each measurement, with its reading as the sensor's settings
    make it (None for none), and of each power cycle."""

    def measured(self, sensor: Sensor, outcome: Outcome, reading: Optional[Reading]) -> None:
        pass

    def power_cycled(self, sensor: Sensor, failures: int) -> None:
        pass


def adjusted(reading: Reading) -> Reading:
    adjuster = reading.sensor.adjuster
    temperature, humidity = adjuster.values(reading.temperature, reading.humidity)
    dew_point, absolute_humidity = adjuster.derived(temperature, humidity)
    return reading._replace(temperature=temperature, humidity=humidity, dew_point=dew_point,
                            absolute_humidity=absolute_humidity)


def readings(sensors: List[Sensor], sleep: Callable[[float], object] = time.sleep,
             count: Optional[int] = None, reject_jumps: bool = False, listeners: Sequence[Listener] = (),
             clock: Callable[[], float] = time.monotonic) -> Iterator[Tuple[Sensor, Optional[Reading]]]:
    """Readings from the sensors at their pace, None for a failed one or one
    kept back, until `count` measurements have been taken (never, if None).
    Waits with `sleep`. A line's lock that cannot be taken, or a line the
    kernel refuses, raises LineError."""
    reader = Reader(sensors, sleep=sleep, clock=clock)
    jumps = JumpFilter() if reject_jumps else None
    power = Power(sensors, sleep, clock)
    power.switch_on()
    taken = 0
    while count is None or taken < count:
        sensor = reader.next_due()
        reading = reader.read(sensor)
        outcome = reader.last
        if reading is not None and jumps is not None and not jumps.accept(reading):
            reading, outcome = None, JUMP
        if reading is not None:
            reading = adjusted(reading)
        for listener in listeners:
            listener.measured(sensor, outcome, reading)
        failures = power.needs_cycle(sensor, outcome)
        if failures:
            power.cycle(sensor)
            reader.read_again(sensor, clock())
            for listener in listeners:
                listener.power_cycled(sensor, failures)
        yield sensor, reading
        taken += 1
