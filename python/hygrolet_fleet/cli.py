"""The hygrolet command.

  hygrolet read TYPE:PIN [--json] [--retries N]
  hygrolet watch [SENSOR...] [--every S] [--format csv|json|influx] [--reject-jumps]
  hygrolet mqtt [SENSOR...] [--broker mqtt://HOST[:PORT]] [...]
  hygrolet exporter [SENSOR...] [--port 9101]
  hygrolet diagnose [ARGS...]

SENSOR is TYPE:PIN, e.g. 22:4, or TYPE:PIN=NAME, e.g. 22:4=kitchen; without
one, the sensors are those named in the configuration file. Options not given
come from that file (/etc/hygrolet/hygrolet.conf, or --config FILE).
"""
import argparse
import contextlib
import difflib
import json
import os
import sys
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, NoReturn, Optional, Sequence, TypeVar

import hygrolet

from hygrolet_fleet import __version__, config, formats
from hygrolet_fleet.errors import Failure, FileError, GpioError, NoReading, OutputError, ServiceError, UsageError
from hygrolet_fleet.exits import Exit, listing
from hygrolet_fleet.health import Health, describe
from hygrolet_fleet.messages import say
from hygrolet_fleet.loop import readings
from hygrolet_fleet.options import OPTIONS, add_options
from hygrolet_fleet.reader import LineError, Reader
from hygrolet_fleet.sensor_settings import parse_settings
from hygrolet_fleet.sensors import AUTO, Sensor, parse_sensor
from hygrolet_fleet.throttle import Throttle


def out(text: str) -> None:
    try:
        print(text, flush=True)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise OutputError("cannot write to standard output: %s" % (error.strerror or error))


def settle(args: argparse.Namespace, settings: config.Config) -> None:
    """Each option the subcommand has and the command line left out, from the
    file, else its default."""
    for option in OPTIONS:
        if option.section is None or getattr(args, option.attribute, False) is not None:
            continue  # the command line's only, given there, or not the subcommand's
        value = settings.get(option.section, option.key, option.parse or str)
        setattr(args, option.attribute, option.default if value is None else value)


def sensor_list(args: argparse.Namespace, settings: config.Config) -> List[Sensor]:
    """The command line's sensors, else the file's named ones; never two on
    a line."""
    if args.sensors:
        try:
            sensors = [parse_sensor(text, args.every) for text in args.sensors]
        except ValueError as error:
            raise UsageError(str(error))
    else:
        sensors = []
        for named in settings.sensors:
            # TYPE:PIN, then the sensor's own KEY=VALUE settings.
            words = named.sensor.split()
            try:
                sensors.append(parse_sensor(words[0] if words else "", args.every, named.name,
                                            parse_settings(words[1:])))
            except ValueError as error:
                raise config.ConfigError("%s:%d: [sensors] %s: %s" % (settings.path, named.line, named.name, error))
        if not sensors:
            raise UsageError("no sensors: give them as TYPE:PIN (22:4, or 22:4=kitchen), or name them in the "
                             "[sensors] of %s" % (settings.path or config.DEFAULT_PATH))
    lines = [s.pin for s in sensors]
    powers = [s.settings.power for s in sensors if s.settings.power is not None]
    for sensor in sensors:
        if lines.count(sensor.pin) > 1:
            raise UsageError("GPIO %d is named twice: one sensor a line" % sensor.pin)
        power = sensor.settings.power
        if power in lines:
            raise UsageError("GPIO %d is a sensor's line and %s's power line" % (power, sensor.title))
        if power is not None and powers.count(power) > 1:
            raise UsageError("GPIO %d powers two sensors: a power line a sensor, so that cycling one leaves the "
                             "others be" % power)
    return sensors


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


# What hygrolet.source() says of a line that the kernel's dht11 driver owns.
KERNEL_DRIVER = "kernel dht11 driver"


def refuse_missing_lines(sensors: Sequence[Sensor]) -> None:
    """Before anything runs: a line the board lacks would fail every reading,
    and a type cannot be found through a driver that decodes the frame itself."""
    for sensor in sensors:
        source = hygrolet.source(sensor.pin)
        for line in (sensor.pin, sensor.settings.power):
            if line is not None and hygrolet.source(line) is None:
                raise UsageError("this board has no GPIO line %d (%s)" % (line, sensor.title))
        if sensor.given == AUTO and source is not None and source.startswith(KERNEL_DRIVER):
            raise UsageError("GPIO %d is read by the %s, which decodes the frame itself: give the sensor's type, "
                             "11 or 22, not auto" % (sensor.pin, KERNEL_DRIVER))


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


def cmd_read(args: argparse.Namespace, settings: config.Config) -> int:
    given = args.sensor if args.pin is None else "%s:%s" % (args.sensor, args.pin)
    try:
        sensor = parse_sensor(given)
    except ValueError as error:
        raise UsageError(str(error))
    open_gpio(args)
    refuse_missing_lines([sensor])
    reader = Reader([sensor])
    reading = read_gpio(lambda: reader.read_with_retries(sensor, args.retries))
    source = hygrolet.source(sensor.pin) or "GPIO"
    if reading is None:
        last, attempts = reader.last, reader.attempts
        if sensor.given != AUTO:
            # The commonest mistake is the wrong type: a frame of the other
            # type is refused, so one reading as the other type tells.
            other_type = hygrolet.DHT11 if sensor.type == hygrolet.DHT22 else hygrolet.DHT22
            other = Sensor(other_type, sensor.pin)
            if read_gpio(lambda: reader.read_with_retries(other, 0)) is not None:
                raise NoReading("no reading from a DHT%d on GPIO %d, but the sensor there answers as a DHT%d: use "
                                "type %d" % (sensor.given, sensor.pin, other_type, other_type))
        raise NoReading("no reading from the %s on GPIO %d through the %s after %d attempts; last: %s; %s"
                        % ("sensor" if sensor.given == AUTO else "DHT%d" % sensor.given, sensor.pin, source,
                           attempts, last, advice(last.code, sensor.pin)))
    found = "DHT%s, " % sensor.type if sensor.given == AUTO else ""
    if args.json:
        out(json.dumps(dict(formats.as_dict(reading), source=source), sort_keys=True))
    else:
        out("temperature %.1f C, humidity %.1f %% (%s%s)" % (reading.temperature, reading.humidity, found, source))
    return Exit.OK


def gpio_errors(items: Iterator[T]) -> Iterator[T]:
    """The items, each taken through read_gpio. An item is never None."""
    while True:
        item = read_gpio(lambda: next(items, None))
        if item is None:
            return
        yield item


def refuse_no_reading_at_all(args: argparse.Namespace, health: Health) -> None:
    if args.count is not None and health.readings == 0:
        raise NoReading("no reading in %d measurements" % args.count)


def cmd_watch(args: argparse.Namespace, settings: config.Config) -> int:
    sensors = sensor_list(args, settings)
    open_gpio(args)
    refuse_missing_lines(sensors)
    health = Health()
    throttle = Throttle()
    if args.format == "csv":
        out(formats.CSV_HEADER)
    for _, reading in gpio_errors(readings(sensors, count=args.count, reject_jumps=args.reject_jumps,
                                           listeners=[health])):
        if reading is not None and throttle.due(reading):
            out(formats.line(reading, args.format))
    refuse_no_reading_at_all(args, health)
    return Exit.OK


class Package(NamedTuple):
    module: str  # as imported
    project: str  # as pip names it
    debian: str
    extra: str  # hygrolet's extra that brings it


# What a command needs beyond the standard library: imported only when the
# command runs, so that the others run without it.
OPTIONAL = {
    "mqtt": Package("paho", "paho-mqtt", "python3-paho-mqtt", "mqtt"),
    "exporter": Package("prometheus_client", "prometheus-client", "python3-prometheus-client", "prometheus"),
}


@contextlib.contextmanager
def needing(command: str) -> Iterator[None]:
    """Around the import of `command`'s module: the package it needs, when
    missing, is named, with how to install it."""
    package = OPTIONAL[command]
    try:
        yield
    except ImportError as error:
        if error.name is None or not error.name.startswith(package.module):
            raise
        raise UsageError("hygrolet %s needs %s, which is not installed: sudo apt install %s, or pip install "
                         "'hygrolet[%s]' in a virtual environment" % (command, package.project, package.debian,
                                                                     package.extra))


def cmd_mqtt(args: argparse.Namespace, settings: config.Config) -> int:
    with needing("mqtt"):
        from hygrolet_fleet import mqtt
    sensors = sensor_list(args, settings)
    if args.broker is None:
        raise UsageError("no broker: give --broker mqtt://HOST, or broker in the [mqtt] of %s"
                         % (settings.path or config.DEFAULT_PATH))
    mqtt_settings = mqtt.Settings(broker=args.broker, username=args.username, password_file=args.password_file,
                                  tls=args.tls, cafile=args.cafile, prefix=args.prefix, node=args.node,
                                  queue=args.queue)
    mqtt.check_settings(mqtt_settings)
    open_gpio(args)
    refuse_missing_lines(sensors)
    health = Health()
    try:
        mqtt.run(mqtt_settings, sensors, count=args.count, reject_jumps=args.reject_jumps, remove=args.remove,
                 health=health)
    except LineError as error:
        raise GpioError(str(error))
    if not args.remove:
        refuse_no_reading_at_all(args, health)
    return Exit.OK


def cmd_exporter(args: argparse.Namespace, settings: config.Config) -> int:
    with needing("exporter"):
        from hygrolet_fleet import exporter
    sensors = sensor_list(args, settings)
    open_gpio(args)
    refuse_missing_lines(sensors)
    try:
        reader = exporter.start(sensors, args.address, args.port, health=Health())
    except OSError as error:
        raise ServiceError("cannot listen on %s port %d: %s"
                           % (args.address or "every address", args.port, error.strerror or error))
    # One line, so that the journal shows where to scrape.
    say("serving the metrics of %s on %s port %d (/metrics)"
        % (", ".join(describe(s) for s in sensors), args.address or "every address", args.port))
    reader.join()
    # The reader only returns when it failed: say so, so that a service
    # manager restarts the exporter.
    raise ServiceError("the reading thread stopped: %s" % (reader.error or "unknown reason"))


def cmd_diagnose(args: argparse.Namespace, settings: config.Config) -> int:
    # Installed beside this command, whichever way it was installed.
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    tool = os.path.join(here, "hygrolet-diagnose")
    if not os.access(tool, os.X_OK):
        tool = "hygrolet-diagnose"
    arguments = args.arguments
    # TYPE:PIN, as the other commands take it, is the tool's TYPE PIN.
    if len(arguments) == 1 and ":" in arguments[0] and not arguments[0].startswith("-"):
        try:
            sensor = parse_sensor(arguments[0])
        except ValueError as error:
            raise UsageError(str(error))
        if sensor.given == AUTO:
            raise UsageError("hygrolet diagnose needs the type, 11 or 22: it shows what that type's decoder sees")
        arguments = [str(sensor.given), str(sensor.pin)]
    try:
        os.execvp(tool, [tool] + arguments)
    except OSError as error:
        raise UsageError("cannot run hygrolet-diagnose: %s" % (error.strerror or error))


class Parser(argparse.ArgumentParser):
    """Usage errors in one line, like every other failure of the command; no
    option abbreviated. `commands`: the top level's subcommands' parsers."""

    def __init__(self, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(**kwargs)
        self.commands: Dict[str, argparse.ArgumentParser] = {}

    def error(self, message: str) -> NoReturn:
        say("%s (see %s --help)" % (message, self.prog), command=self.prog)
        self.exit(Exit.USAGE)


class RefusePassword(argparse.Action):
    """A password on the command line is in every user's process list, and
    in the shell's history: refused, and never repeated."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: Optional[str] = None) -> None:
        parser.error("--password is not taken, as every user of this machine could read it: use "
                     "--password-file FILE, or HYGROLET_MQTT_PASSWORD in the environment")


def with_options(sub: argparse.ArgumentParser, command: str, run: Callable[..., int]) -> None:
    # Not a setting: it names the file that the settings come from.
    sub.add_argument("--config", metavar="FILE",
                     help="the configuration file (default: %s, where there is one)" % config.DEFAULT_PATH)
    add_options(sub, command)
    sub.set_defaults(run=run)


def parser() -> Parser:
    p = Parser(prog="hygrolet", description=__doc__, epilog=listing(),
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version="hygrolet %s" % __version__)
    commands = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    commands.required = True

    r = commands.add_parser("read", help="one reading")
    p.commands["read"] = r
    r.add_argument("sensor", metavar="TYPE:PIN", help="sensor type (11, 22, dht22, am2302, or auto to find it) "
                   "and GPIO line (BCM numbering)")
    r.add_argument("pin", nargs="?", help=argparse.SUPPRESS)  # TYPE PIN, as before
    with_options(r, "read", cmd_read)

    for command, about, run in (("watch", "readings to standard output", cmd_watch),
                                ("mqtt", "readings to an MQTT broker, with Home Assistant discovery", cmd_mqtt),
                                ("exporter", "a Prometheus endpoint", cmd_exporter)):
        sub = commands.add_parser(command, help=about)
        p.commands[command] = sub
        sub.add_argument("sensors", nargs="*", metavar="SENSOR",
                         help="TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen (default: the configuration "
                              "file's [sensors])")
        with_options(sub, command, run)
        if command == "mqtt":
            sub.add_argument("--password", action=RefusePassword, nargs="?", help=argparse.SUPPRESS)

    # Its arguments are the tool's own, --help included: taken by parse().
    commands.add_parser("diagnose", help="what the GPIO layer sees on a line (hygrolet-diagnose)")
    return p


def parse(argv: Optional[List[str]]) -> argparse.Namespace:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["diagnose"]:
        return argparse.Namespace(run=cmd_diagnose, arguments=argv[1:], config=None)
    p = parser()
    args, unknown = p.parse_known_args(argv)
    if unknown:
        # The command's own usage, where there is a command. Named, never
        # repeated: what follows an unknown option may be a secret (--pass
        # s3cret).
        command = str(getattr(args, "command", ""))
        said = p.commands.get(command, p)
        first = unknown[0]
        if first.startswith("-"):
            flag = first.split("=", 1)[0]
            known = [o.flag for o in OPTIONS if command in o.commands] + ["--config", "--help"]
            nearest = difflib.get_close_matches(flag, known, n=1)
            said.error("unknown option %s%s" % (flag, "; did you mean %s?" % nearest[0] if nearest else ""))
        said.error("unexpected argument %r" % first)
    return args


def main(argv: Optional[List[str]] = None) -> int:
    try:
        args = parse(argv)
        try:
            settings = config.load(args.config)
        except OSError as error:
            raise FileError("cannot read %s: %s" % (args.config or config.DEFAULT_PATH, error.strerror or error))
        settle(args, settings)
        status: int = args.run(args, settings)
        return status
    except Failure as error:
        say(str(error))
        return error.status
    except BrokenPipeError:
        # Whoever read the output has gone, as `watch | head -1` does: stop
        # quietly, and let the interpreter's last flush go nowhere.
        sys.stdout = open(os.devnull, "w")
        return Exit.CLOSED_PIPE
    except KeyboardInterrupt:
        return Exit.INTERRUPTED
