"""Readings to standard output, a line each, in one of formats.py's
formats: `hygrolet watch`, and `hygrolet run` with a [watch] format."""
import argparse
from typing import List, Optional

from hygrolet_fleet import formats
from hygrolet_fleet.errors import OutputError
from hygrolet_fleet.option import RUN, Option
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.sensors import Reading, Sensor
from hygrolet_fleet.state import SensorState
from hygrolet_fleet.values import one_of

COMMAND = "watch"
ABOUT = "readings to standard output"
SECTION = "watch"
NEEDS = None
OPTIONS = (
    Option("--format", (COMMAND, RUN), "csv, json or influx (default: csv)", one_of(formats.FORMATS), "csv",
           SECTION, choices=formats.FORMATS),
)


def wanted(args: argparse.Namespace) -> bool:
    return "format" in args.given


def make(args: argparse.Namespace, sensors: List[Sensor]) -> Output:
    return Watch(args.format)


def out(text: str) -> None:
    try:
        print(text, flush=True)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise OutputError("cannot write to standard output: %s" % (error.strerror or error))


class Watch(Output):
    def __init__(self, fmt: str) -> None:
        self.format = fmt

    def start(self, states: List[SensorState]) -> None:
        if self.format == "csv":
            out(formats.CSV_HEADER)

    def measured(self, state: SensorState, reading: Optional[Reading]) -> None:
        if reading is not None:
            out(formats.line(reading, self.format))
