"""The one reading loop: the sensors read at their pace, each reading
through its sensor's filter chain, each measurement told to every output
alike, and a sensor that keeps failing powered off and on where it has a
power line. `hygrolet run` feeds every output the configuration names;
watch, mqtt and exporter are this loop with one."""
import signal
import sys
import threading
import time
from typing import Any, Callable, List, Optional, Sequence

from hygrolet_fleet.errors import Failure
from hygrolet_fleet.messages import say
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.power import Power, cycle_due
from hygrolet_fleet.reader import Reader
from hygrolet_fleet.sensors import Sensor
from hygrolet_fleet.state import SensorState


class Stopped(Exception):
    """SIGTERM: a service manager stops the loop, as it would at its end."""


def on_sigterm(signum: int, frame: Any) -> None:
    raise Stopped()


class Loop:
    """`clock` is monotonic; `sleep` waits, and may end early; `wall` is the
    readings' time."""

    def __init__(self, sensors: Sequence[Sensor], outputs: Sequence[Output], reject_jumps: bool = False,
                 clock: Callable[[], float] = time.monotonic, sleep: Callable[[float], object] = time.sleep,
                 wall: Callable[[], float] = time.time) -> None:
        self.states = [SensorState(sensor, reject_jumps, clock) for sensor in sensors]
        self.outputs = list(outputs)
        self.clock = clock
        self.reader = Reader(clock, sleep, wall)
        self.power = Power(sleep, clock)

    def run(self, count: Optional[int] = None) -> List[SensorState]:
        """Measures until `count` measurements have been taken (never, if
        None) or SIGTERM, then stops the outputs. Raises LineError from a
        measurement, and the Failure an output raised; a failure of an
        output's stop is said, and raised when nothing else was."""
        started: List[Output] = []
        in_main = threading.current_thread() is threading.main_thread()
        previous = signal.signal(signal.SIGTERM, on_sigterm) if in_main else None
        try:
            for output in self.outputs:
                output.start(self.states)
                started.append(output)
            self.power.switch_on([state.sensor for state in self.states])
            taken = 0
            while count is None or taken < count:
                self.step()
                taken += 1
        except Stopped:
            pass
        finally:
            if in_main:
                signal.signal(signal.SIGTERM, previous)
            self.stop(started, ending=sys.exc_info()[0] is None)
        return self.states

    def step(self) -> None:
        state = self.reader.next_due(self.states)
        outcome, reading = self.reader.measure(state)
        if reading is not None:
            reading, outcome = state.chain.apply(reading)
        state.record(outcome, reading)
        for output in self.outputs:
            output.measured(state, reading)
        if cycle_due(state, outcome, self.clock()):
            self.power.cycle(state.sensor)
            state.cycled()
            self.reader.read_again(state, self.clock())
            for output in self.outputs:
                output.power_cycled(state)

    @staticmethod
    def stop(started: List[Output], ending: bool) -> None:
        """Stops each output, the last started first. With `ending`, the
        loop ended by itself: the first failure is raised; else it is only
        said, and what ended the loop goes on."""
        failures: List[Failure] = []
        for output in reversed(started):
            try:
                output.stop()
            except Failure as error:
                failures.append(error)
        for said in failures[1:] if ending else failures:
            say(str(said))
        if ending and failures:
            raise failures[0]
