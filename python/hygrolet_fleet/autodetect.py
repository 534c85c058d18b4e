"""Telling a DHT11 from a DHT22 by its answer, for a sensor given as auto.

Both sensors answer the same start signal; their frames differ. The module
refuses a frame as "other_type" on two grounds only, and each rules one type
out for certain:
  - read as a DHT11, a frame that no DHT11 sends (tenths past 9, or bits it
    never sets): not a DHT11;
  - read as a DHT22, a frame that says more than 100 % humidity and is a
    DHT11's reading: not a DHT22, which never says more than 100 %.
Until one of these has been seen, the frame is read as each type in turn and
whatever reading it gives is kept back: a DHT22's frame at low humidity and
near 0 C can also be a plausible DHT11 reading, and a reading kept back is
better than a wrong one. A DHT11 is ruled out of being a DHT22 at its first
answer (its humidity is above 4 %); a DHT22 almost always at its first
answer read as a DHT11.

Once found, the type is kept. A sensor that then answers as the other type
is a fault (a sensor swapped, or the line's wiring moved): reported, never
followed.
"""
from typing import Optional, Tuple

import hygrolet

from hygrolet_fleet.outcomes import DETECTING, OTHER_TYPE, READ, TYPE_CHANGED, Outcome, of_status

TYPES = (hygrolet.DHT22, hygrolet.DHT11)


def other(sensor_type: int) -> int:
    return hygrolet.DHT11 if sensor_type == hygrolet.DHT22 else hygrolet.DHT22


class Detector:
    def __init__(self) -> None:
        self.found: Optional[int] = None
        self.trying = TYPES[0]

    def type_to_read(self) -> int:
        return self.found or self.trying

    def judge(self, read_as: int, status: int) -> Tuple[Outcome, bool]:
        """What a measurement read as `read_as` came to, and whether its
        reading, if any, may go out."""
        if self.found is not None:
            if status == OTHER_TYPE.code:
                return TYPE_CHANGED, False
            return of_status(status), status == READ.code
        if status == OTHER_TYPE.code:
            self.found = other(read_as)
            return DETECTING, False
        self.trying = other(read_as)
        return (DETECTING if status == READ.code else of_status(status)), False
