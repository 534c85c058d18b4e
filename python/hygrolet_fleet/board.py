"""The board's GPIO access as the command opens it, and the lines checked
before anything runs: each failure said as what to do about it."""
import argparse
import os
from typing import Callable, Optional, Sequence, TypeVar

import hygrolet

from hygrolet_fleet.errors import GpioError, UsageError
from hygrolet_fleet.reader import LineError
from hygrolet_fleet.sensors import Sensor

# The GPIO layer says what failed; these say what to do about it.
GROUP_HINT = ("add this user to the gpio group (sudo adduser $USER gpio, then log in again), or run as root")
PERMISSION_ERRORS = (os.strerror(1), os.strerror(13))  # EPERM, EACCES


def open_gpio(args: argparse.Namespace) -> None:
    # Real-time capture is the module's to do and off unless asked for; the
    # command asks, since a reading lost to other tasks is a reading lost.
    os.environ["HYGROLET_REALTIME"] = "1" if args.realtime else "0"
    if args.chip is not None:
        os.environ["HYGROLET_GPIOCHIP"] = args.chip
    if hygrolet.init() == 1:
        return
    why = hygrolet.init_error() or "no GPIO access"
    if args.chip is not None:
        why = why.replace("(HYGROLET_GPIOCHIP)", "(--chip)")
    # A variable set wrong is the user's to mend, not the GPIO's.
    if why.startswith("HYGROLET_") or "(HYGROLET_" in why or "(--chip)" in why:
        raise UsageError(why)
    if any(error in why for error in PERMISSION_ERRORS):
        why += "; " + GROUP_HINT
    raise GpioError(why)


def refuse_missing_lines(sensors: Sequence[Sensor]) -> None:
    """Before anything runs: a line the board lacks would fail every reading,
    and a type cannot be found through a driver that decodes the frame itself."""
    for sensor in sensors:
        for line in (sensor.line, sensor.settings.power):
            if line is not None and hygrolet.source(line) is None:
                raise UsageError("this board has no GPIO line %d (%s)" % (line, sensor.title))
        if sensor.auto and hygrolet.claimed(sensor.line):
            raise UsageError("GPIO %d is read by the %s, which decodes the frame itself: give the sensor's type, "
                             "11 or 22, not auto" % (sensor.line, hygrolet.source(sensor.line)))


T = TypeVar("T")


def read_gpio(read: Callable[[], T]) -> T:
    """What `read` returns; a line that the reading refused is the GPIO's
    fault (and only that: a closed standard output is an OSError too), and a
    line the board lacks the user's."""
    try:
        return read()
    except LineError as error:
        raise GpioError(str(error))
    except ValueError as error:
        raise UsageError(str(error))


# What to do about a failed measurement, by its status's name.
ADVICE = {
    "line_busy": "another process, or the kernel's dht11 driver, holds the line",
    "no_answer": "check the wiring and the pull-up, and that %(line)d is the line's BCM number (GPIO %(line)d), "
                 "not its header pin's",
}
ADVICE["too_few_bits"] = ADVICE["no_answer"]


def advice(status: Optional[int], line: int) -> str:
    name = hygrolet.STATUSES.get(status, ("", ""))[0] if status is not None else ""
    return ADVICE.get(name, "check the wiring and the pull-up") % {"line": line}
