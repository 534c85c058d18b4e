"""Telling a DHT11 from a DHT22 by its answer, for a sensor given as auto.

Both sensors answer the same start signal; their frames differ. The module
refuses a frame as "other_type" on two grounds only, and each rules one type
out:
  - read as a DHT11, a frame that no DHT11 sends (tenths past 9, or bits it
    never sets): not a DHT11;
  - read as a DHT22, a frame that says more than 100 % humidity and is a
    DHT11's reading: not a DHT22, which never says more than 100 %.
A type is found when the other has been ruled out twice, by two frames, and
itself never: one frame that a fault left with a good checksum does not
decide. Until then the frame is read as each type in turn (a type ruled out
once is read again, to confirm it), and whatever reading it gives is kept
back: a DHT22's frame whose humidity and temperature each have a small low
byte (26.0 % at 26.0 C is 0x0104 and 0x0104) is also a plausible DHT11
reading, and a reading kept back is better than a wrong one. A DHT11 is
found after two answers; a DHT22 almost always after three.

Once found, the type is kept. A sensor that then answers as the other type
is a fault (a sensor swapped, or the line's wiring moved): reported, and
every reading refused from then on, since some of the other type's frames
decode as plausible readings of the type found.
"""
from typing import Dict, Optional, Tuple

import hygrolet

from hygrolet_fleet.outcomes import DETECTING, OTHER_TYPE, READ, TYPE_CHANGED, Outcome, of_status

TYPES = (hygrolet.DHT22, hygrolet.DHT11)
# Frames that rule a type out before the other is taken.
RULED_OUT_TIMES = 2


def other(sensor_type: int) -> int:
    return hygrolet.DHT11 if sensor_type == hygrolet.DHT22 else hygrolet.DHT22


class Detector:
    def __init__(self) -> None:
        self.found: Optional[int] = None
        self.changed = False
        self.trying = TYPES[0]
        self.ruled_out: Dict[int, int] = {t: 0 for t in TYPES}

    def type_to_read(self) -> int:
        return self.found or self.trying

    def judge(self, read_as: int, status: int) -> Tuple[Outcome, bool]:
        """What a measurement read as `read_as` came to, and whether its
        reading, if any, may go out."""
        if self.found is not None:
            self.changed = self.changed or status == OTHER_TYPE.code
            if self.changed:
                return TYPE_CHANGED, False
            return of_status(status), status == READ.code
        if status == OTHER_TYPE.code:
            self.ruled_out[read_as] += 1
            if self.ruled_out[other(read_as)]:
                # Each type ruled out by a frame: start afresh.
                self.ruled_out = {t: 0 for t in TYPES}
            elif self.ruled_out[read_as] >= RULED_OUT_TIMES:
                self.found = other(read_as)
            # Read as it again, to confirm.
            return DETECTING, False
        self.trying = other(read_as)
        return (DETECTING if status == READ.code else of_status(status)), False
