"""What every output is to the loop: started before the first measurement,
told of each measurement and each power cycle, stopped after the last.
The loop calls these in its own thread, one at a time; a failure that ends
the command is raised as one of errors.py's."""
from typing import List, NamedTuple, Optional

from hygrolet_fleet.sensors import Reading
from hygrolet_fleet.state import SensorState


class Package(NamedTuple):
    """What an output needs beyond the standard library, imported only when
    it runs, so that the other outputs run without it."""
    module: str  # as imported
    project: str  # as pip names it
    debian: str
    extra: str  # hygrolet's extra that brings it


class Output:
    def start(self, states: List[SensorState]) -> None:
        """Before the first measurement: each sensor's state, which the
        loop keeps up to date, for as long as the output runs."""

    def measured(self, state: SensorState, reading: Optional[Reading]) -> None:
        """After each measurement: the reading that went out of it through
        the sensor's filter chain, or None; state.last says what it came to."""

    def power_cycled(self, state: SensorState) -> None:
        """After the sensor's power was switched off and on again."""

    def stop(self) -> None:
        """After the last measurement, or when the loop ends otherwise: what
        the output holds goes out, as far as it can."""
