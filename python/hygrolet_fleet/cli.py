"""The hygrolet command.

  hygrolet read TYPE PIN [--json] [--retries N]
  hygrolet watch SENSOR... [--every S] [--format csv|json|influx] [--reject-jumps]
  hygrolet mqtt SENSOR... --broker HOST[:PORT] [...]
  hygrolet exporter SENSOR... [--port 9101]

SENSOR is TYPE:PIN, e.g. 22:4. Exit status: 0 done, 1 no reading, 2 bad
usage, 3 no access to the GPIO block, 4 the broker refused or was never
reached, or readings were not delivered, 5 the exporter cannot listen, or its
reader stopped, 6 a file cannot be read; 141 standard output was closed.
"""
import argparse
import json
import math
import os
import sys
from typing import Callable, Iterator, List, NoReturn, Optional, TypeVar

import hygrolet

from hygrolet_fleet import __version__, formats
from hygrolet_fleet.sensors import MIN_INTERVAL_S, PINS, LineError, Reader, Sensor, parse_sensor, readings

EXIT_OK, EXIT_NO_READING, EXIT_USAGE, EXIT_NO_ACCESS, EXIT_BROKER, EXIT_SERVICE, EXIT_FILE = range(7)
EXIT_CLOSED_PIPE = 128 + 13  # as a Unix tool killed by SIGPIPE

# The longest pause between readings that makes sense: a day.
MOST_EVERY_S = 86400.0


class UsageError(Exception):
    pass


class GpioError(Exception):
    """No access to the GPIO lines, or a line's lock that cannot be taken."""


class FileError(Exception):
    """A file named on the command line that cannot be read."""


class ServiceError(Exception):
    """The exporter cannot listen, or its reader stopped."""


def fail(status: int, message: str) -> int:
    print("hygrolet: %s" % message, file=sys.stderr)
    return status


def sensor_list(texts: List[str], every: float) -> List[Sensor]:
    try:
        sensors = [parse_sensor(text, every) for text in texts]
    except ValueError as error:
        raise UsageError(str(error))
    pins = [s.pin for s in sensors]
    for pin in pins:
        if pins.count(pin) > 1:
            raise UsageError("GPIO %d is named twice: one sensor a line" % pin)
    return sensors


def open_gpio(realtime: bool) -> None:
    # Real-time capture is the module's to do and off unless asked for; the
    # command asks, since a reading lost to other tasks is a reading lost.
    os.environ["HYGROLET_REALTIME"] = "1" if realtime else "0"
    if hygrolet.init() != 1:
        why = hygrolet.init_error() or "no GPIO access"
        if why.startswith("no GPIO access"):
            why += ": run as a member of the gpio group, or as root"
        raise GpioError(why)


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


def cmd_read(args: argparse.Namespace) -> int:
    sensor = sensor_list(["%d:%d" % (args.type, args.pin)], 0.0)[0]
    open_gpio(args.realtime)
    reader = Reader([sensor])
    reading = read_gpio(lambda: reader.read_with_retries(sensor, args.retries))
    source = hygrolet.source(args.pin) or "GPIO"
    if reading is None:
        # The commonest mistake is the wrong type: a frame of the other type
        # is refused, so one reading as the other type tells.
        other_type = hygrolet.DHT11 if args.type == hygrolet.DHT22 else hygrolet.DHT22
        other = parse_sensor("%d:%d" % (other_type, args.pin), 0.0)
        if read_gpio(lambda: reader.read_with_retries(other, 0)) is not None:
            return fail(EXIT_NO_READING, "no reading from a DHT%d on GPIO %d, but the sensor there answers "
                        "as a DHT%d: use type %d" % (args.type, args.pin, other.type, other.type))
        return fail(EXIT_NO_READING, "no reading from the DHT%d on GPIO %d through the %s after %d attempts "
                    "(check the wiring and the pull-up)" % (args.type, args.pin, source, args.retries + 1))
    if args.json:
        print(json.dumps(dict(formats.as_dict(reading), source=source), sort_keys=True))
    else:
        print("temperature %.1f C, humidity %.1f %% (%s)" % (reading.temperature, reading.humidity, source))
    return EXIT_OK


def gpio_errors(items: Iterator[T]) -> Iterator[T]:
    """The items, each taken through read_gpio. An item is never None."""
    while True:
        item = read_gpio(lambda: next(items, None))
        if item is None:
            return
        yield item


def cmd_watch(args: argparse.Namespace) -> int:
    sensors = sensor_list(args.sensors, args.every)
    open_gpio(args.realtime)
    if args.format == "csv":
        print(formats.CSV_HEADER, flush=True)
    for _, reading in gpio_errors(readings(sensors, count=args.count, reject_jumps=args.reject_jumps)):
        if reading is not None:
            print(formats.line(reading, args.format), flush=True)
    return EXIT_OK


def cmd_mqtt(args: argparse.Namespace) -> int:
    from hygrolet_fleet import mqtt  # paho, only for this command
    sensors = sensor_list(args.sensors, args.every)
    open_gpio(args.realtime)
    settings = mqtt.Settings(broker=args.broker, username=args.username, password_file=args.password_file,
                             tls=args.tls, cafile=args.cafile, prefix=args.prefix, node=args.node,
                             queue=args.queue)
    try:
        mqtt.run(settings, sensors, count=args.count, reject_jumps=args.reject_jumps, remove=args.remove)
    except mqtt.SettingsError as error:
        raise UsageError(str(error))
    except ValueError as error:  # a line the board lacks
        raise UsageError(str(error))
    except mqtt.FileError as error:
        raise FileError(str(error))
    except mqtt.BrokerError as error:
        return fail(EXIT_BROKER, str(error))
    except LineError as error:
        raise GpioError(str(error))
    return EXIT_OK


def cmd_exporter(args: argparse.Namespace) -> int:
    from hygrolet_fleet import exporter
    sensors = sensor_list(args.sensors, args.every)
    open_gpio(args.realtime)
    try:
        reader = exporter.start(sensors, args.address, args.port)
    except OSError as error:
        raise ServiceError("cannot listen on %s port %d: %s"
                           % (args.address or "every address", args.port, error.strerror or error))
    reader.join()
    # The reader only returns when it failed: say so, so that a service
    # manager restarts the exporter.
    raise ServiceError("the reading thread stopped: %s" % (reader.error or "unknown reason"))


def seconds(text: str) -> float:
    """A finite number of seconds, more than 0 and at most a day."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number" % text)
    if not math.isfinite(value) or not 0 < value <= MOST_EVERY_S:
        raise argparse.ArgumentTypeError("must be more than 0 and at most %d, not %s" % (MOST_EVERY_S, text))
    return value


def sensor_type(text: str) -> int:
    types = [str(t) for t in MIN_INTERVAL_S]
    if text not in types:
        raise argparse.ArgumentTypeError("must be %s, not %r" % (" or ".join(types), text))
    return int(text)


def whole(low: int, high: int) -> Callable[[str], int]:
    """An integer from `low` to `high`."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a whole number" % text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("must be %d to %d, not %s" % (low, high, text))
        return value
    return parse


class Parser(argparse.ArgumentParser):
    """Usage errors in one line, like every other failure of the command."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, "%s: %s (see %s --help)\n" % (self.prog, message, self.prog))


def capture(sub: argparse.ArgumentParser) -> None:
    sub.add_argument("--no-realtime", dest="realtime", action="store_false",
                     help="capture at the ordinary scheduling: readings are then lost when other tasks "
                          "take the CPU (by default the register source captures at SCHED_FIFO 10 where "
                          "the process may)")


def parser() -> argparse.ArgumentParser:
    p = Parser(prog="hygrolet", description=__doc__.split("\n")[0])
    p.add_argument("--version", action="version", version="hygrolet %s" % __version__)
    commands = p.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    defaults = argparse.ArgumentDefaultsHelpFormatter

    r = commands.add_parser("read", help="one reading", formatter_class=defaults)
    r.add_argument("type", type=sensor_type, help="sensor type, 11 or 22")
    r.add_argument("pin", type=whole(PINS[0], PINS[-1]), help="GPIO line (BCM numbering)")
    r.add_argument("--json", action="store_true", help="print the reading as JSON")
    r.add_argument("--retries", type=whole(0, 100), default=3, help="retries after a failure")
    capture(r)
    r.set_defaults(run=cmd_read)

    def sensors_and_pace(sub: argparse.ArgumentParser) -> None:
        capture(sub)
        sub.add_argument("sensors", nargs="+", metavar="SENSOR", help="TYPE:PIN, e.g. 22:4")
        sub.add_argument("--every", type=seconds, default=0.0, metavar="S",
                         help="seconds between readings of a sensor, at most a day; 0: as often as "
                              "it allows (2 s a DHT22, 1 s a DHT11)")

    def stream(sub: argparse.ArgumentParser) -> None:
        sensors_and_pace(sub)
        sub.add_argument("--reject-jumps", action="store_true",
                         help="drop a reading far from the median of the sensor's last five")
        sub.add_argument("--count", type=whole(1, 2 ** 31), metavar="N",
                         help="stop after N measurements (default: never)")

    w = commands.add_parser("watch", help="readings to standard output", formatter_class=defaults)
    stream(w)
    w.add_argument("--format", choices=formats.FORMATS, default="csv")
    w.set_defaults(run=cmd_watch)

    m = commands.add_parser("mqtt", help="readings to an MQTT broker, with Home Assistant discovery",
                            formatter_class=defaults)
    stream(m)
    m.add_argument("--broker", required=True, metavar="HOST[:PORT]")
    m.add_argument("--username")
    m.add_argument("--password-file", metavar="F",
                   help="file holding the password (else HYGROLET_MQTT_PASSWORD)")
    m.add_argument("--tls", action="store_true", help="connect with TLS (port 8883 unless given)")
    m.add_argument("--cafile", metavar="F", help="certificate authorities to trust; implies --tls")
    m.add_argument("--prefix", default="homeassistant", help="discovery prefix")
    m.add_argument("--node", help="this board's name in topics, letters, digits, _ and - "
                   "(default: the host name)")
    m.add_argument("--queue", type=whole(1, 1000000), default=1000, metavar="N",
                   help="readings kept while the broker is away")
    m.add_argument("--remove", action="store_true",
                   help="remove the sensors' entities from Home Assistant, then exit")
    m.set_defaults(run=cmd_mqtt)

    e = commands.add_parser("exporter", help="a Prometheus endpoint", formatter_class=defaults)
    sensors_and_pace(e)
    e.add_argument("--port", type=whole(1, 65535), default=9101, help="port to listen on")
    e.add_argument("--address", default="0.0.0.0", help="address to listen on: 0.0.0.0 every IPv4 "
                   "address, :: every address where IPv6 serves both")
    e.set_defaults(run=cmd_exporter)
    return p


def main(argv: Optional[List[str]] = None) -> int:
    args = parser().parse_args(argv)
    try:
        status: int = args.run(args)
        return status
    except UsageError as error:
        return fail(EXIT_USAGE, str(error))
    except GpioError as error:
        return fail(EXIT_NO_ACCESS, str(error))
    except FileError as error:
        return fail(EXIT_FILE, str(error))
    except ServiceError as error:
        return fail(EXIT_SERVICE, str(error))
    except BrokenPipeError:
        # Whoever read the output has gone, as `watch | head -1` does: stop
        # quietly, and let the interpreter's last flush go nowhere.
        sys.stdout = open(os.devnull, "w")
        return EXIT_CLOSED_PIPE
    except KeyboardInterrupt:
        return EXIT_OK
