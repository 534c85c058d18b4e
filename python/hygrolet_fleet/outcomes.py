"""What a measurement came to, in one form for every output: the module's
statuses, named and worded as its STATUSES table has them, and the few
outcomes that belong to the command rather than to the module."""
from typing import NamedTuple, Optional

import hygrolet


class Outcome(NamedTuple):
    name: str  # for machines: the exporter's result label, the MQTT diagnostics' status
    words: str  # for people
    code: Optional[int] = None  # the module's status, where it is one

    def __str__(self) -> str:
        return self.words if self.code is None else "%s (%d)" % (self.words, self.code)


def of_status(code: int) -> Outcome:
    name, words = hygrolet.STATUSES.get(code, ("unknown", "unknown status"))
    return Outcome(name, words, code)


READ = of_status(hygrolet.STATUS_OK)
OTHER_TYPE = of_status(next(code for code, (name, _) in hygrolet.STATUSES.items() if name == "other_type"))

# A reading kept back: --reject-jumps found it far from the median of the
# sensor's last few.
JUMP = Outcome("jump", "a reading far from the median of the last few, dropped")
# A reading of a sensor given as auto, kept back until its type is known.
DETECTING = Outcome("detecting", "a reading kept back: not yet told whether a DHT11 or a DHT22 answers")
# A sensor given as auto, found to be one type, now answers as the other.
TYPE_CHANGED = Outcome("type_changed", "answers as the other sensor type, not the one it was found to be")
