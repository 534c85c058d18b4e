"""One run of the reading loop as the command runs it: the GPIO opened, the
lines checked before anything runs, the journal beside the outputs, and
what the run came to."""
import argparse
from typing import List

from hygrolet_fleet.board import open_gpio, read_gpio, refuse_missing_lines
from hygrolet_fleet.errors import NoReading
from hygrolet_fleet.exits import Exit
from hygrolet_fleet.loop import Loop
from hygrolet_fleet.outputs.journal import Journal
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.sensors import Sensor


def measure(args: argparse.Namespace, sensors: List[Sensor], outputs: List[Output]) -> int:
    """Runs the loop until `args.count` measurements (never, if None) or
    SIGTERM: exit status 0, or NoReading when a count gave not one reading."""
    open_gpio(args)
    refuse_missing_lines(sensors)
    loop = Loop(sensors, [Journal()] + outputs, reject_jumps=args.reject_jumps)
    states = read_gpio(lambda: loop.run(args.count))
    if args.count is not None and not any(state.snapshot().counts["ok"] for state in states):
        raise NoReading("no reading in %d measurements" % args.count)
    return Exit.OK
