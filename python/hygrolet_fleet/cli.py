"""The hygrolet command.

  hygrolet read TYPE:PIN [--json] [--retries N]
  hygrolet run [SENSOR...]        every output the configuration names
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
from types import ModuleType
from typing import Any, Callable, Dict, Iterator, List, NoReturn, Optional, Sequence, Tuple

import hygrolet

from hygrolet_fleet import __version__, config, formats
from hygrolet_fleet.app import cmd_app
from hygrolet_fleet.board import advice, open_gpio, read_gpio, refuse_missing_lines
from hygrolet_fleet.errors import Failure, FileError, NoReading, UsageError
from hygrolet_fleet.exits import Exit, listing
from hygrolet_fleet.messages import say
from hygrolet_fleet.option import RUN, add_options
from hygrolet_fleet.options import OPTIONS
from hygrolet_fleet.outputs import OUTPUTS, mqtt
from hygrolet_fleet.outputs.watch import out
from hygrolet_fleet.reader import Reader
from hygrolet_fleet.sensor_settings import parse_settings
from hygrolet_fleet.sensors import DHT11_OR_22, Sensor, one_a_line, parse_sensor
from hygrolet_fleet.session import measure
from hygrolet_fleet.state import SensorState


def settle(args: argparse.Namespace, settings: config.Config) -> None:
    """Each option the subcommand has and the command line left out, from the
    file, else its default. `args.given`: those of the file's keys that the
    command line or the file gave, which say what `run` feeds."""
    args.given = set()
    args.config_path = settings.path or config.DEFAULT_PATH
    for option in OPTIONS:
        if option.section is None or not hasattr(args, option.attribute):
            continue  # the command line's only, or not the subcommand's
        if getattr(args, option.attribute) is not None:
            args.given.add(option.attribute)
            continue
        value = settings.get(option.section, option.key, option.parse or str)
        if value is not None:
            args.given.add(option.attribute)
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
    try:
        one_a_line(sensors)
    except ValueError as error:
        raise UsageError(str(error))
    return sensors


def cmd_read(args: argparse.Namespace, settings: config.Config) -> int:
    given = args.sensor if args.pin is None else "%s:%s" % (args.sensor, args.pin)
    try:
        sensor = parse_sensor(given)
    except ValueError as error:
        raise UsageError(str(error))
    open_gpio(args)
    refuse_missing_lines([sensor])
    reader = Reader()
    state = SensorState(sensor)
    last, reading = read_gpio(lambda: reader.read_with_retries(state, args.retries))
    source = hygrolet.source(sensor.line) or "GPIO"
    if reading is None:
        attempts = reader.attempts
        if not sensor.auto:
            # The commonest mistake is the wrong type: a frame of the other
            # type is refused, so one reading as the other type tells.
            other_type = next(t for t in DHT11_OR_22 if t != sensor.type)
            other = SensorState(sensor._replace(type=other_type))
            if read_gpio(lambda: reader.read_with_retries(other, 0))[1] is not None:
                raise NoReading("no reading from a DHT%d on GPIO %d, but the sensor there answers as a DHT%d: use "
                                "type %d" % (sensor.type, sensor.line, other_type, other_type))
        raise NoReading("no reading from the %s on GPIO %d through the %s after %d attempts; last: %s; %s"
                        % ("sensor" if sensor.auto else "DHT%d" % sensor.type, sensor.line, source,
                           attempts, last, advice(last.code, sensor.line)))
    found = "DHT%s, " % reading.type if sensor.auto else ""
    if args.json:
        out(json.dumps(dict(formats.as_dict(reading), source=source), sort_keys=True))
    else:
        out("temperature %.1f C, humidity %.1f %% (%s%s)" % (reading.temperature, reading.humidity, found, source))
    return Exit.OK


@contextlib.contextmanager
def needing(output: ModuleType) -> Iterator[None]:
    """Around the import of what an output needs: the package, when missing,
    is named, with how to install it."""
    try:
        yield
    except ImportError as error:
        package = output.NEEDS
        if package is None or error.name is None or not error.name.startswith(package.module):
            raise
        raise UsageError("hygrolet %s needs %s, which is not installed: sudo apt install %s, or pip install "
                         "'hygrolet[%s]' in a virtual environment" % (output.COMMAND, package.project, package.debian,
                                                                     package.extra))


def loop_of(outputs: Sequence[ModuleType]) -> Callable[[argparse.Namespace, config.Config], int]:
    """The command that feeds `outputs`; `hygrolet run`'s (no outputs given)
    feeds those the options ask for."""
    def command(args: argparse.Namespace, settings: config.Config) -> int:
        chosen = outputs or [output for output in OUTPUTS if output.wanted(args)]
        if not chosen:
            raise UsageError("nothing to run: name a broker in [mqtt], an address or port in [exporter], or a "
                             "format in [watch] of %s" % (settings.path or config.DEFAULT_PATH))
        sensors = sensor_list(args, settings)
        if getattr(args, "remove", False):
            with needing(mqtt):
                mqtt.remove(args, sensors)
            return Exit.OK
        # Every output's settings checked, and its package there, before the GPIO is opened.
        made = []
        for output in chosen:
            with needing(output):
                made.append(output.make(args, sensors))
        return measure(args, sensors, made)
    return command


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
        if sensor.auto:
            raise UsageError("hygrolet diagnose needs the type, 11 or 22: it shows what that type's decoder sees")
        arguments = [str(sensor.type), str(sensor.line)]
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
    add_options(sub, command, OPTIONS)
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

    loops: List[Tuple[str, str, List[ModuleType]]] = [(RUN, "readings to every output the configuration names, read once", [])]
    loops += [(output.COMMAND, output.ABOUT, [output]) for output in OUTPUTS]
    for command, about, outputs in loops:
        sub = commands.add_parser(command, help=about)
        p.commands[command] = sub
        sub.add_argument("sensors", nargs="*", metavar="SENSOR",
                         help="TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen (default: the configuration "
                              "file's [sensors])")
        with_options(sub, command, loop_of(outputs))
        sub.add_argument("--password", action=RefusePassword, nargs="?", help=argparse.SUPPRESS)

    a = commands.add_parser("app", help="the Home Assistant app's entry: the sensors from its options, the broker "
                            "from the Supervisor")
    p.commands["app"] = a
    a.set_defaults(run=cmd_app, config=None)

    # Its arguments are the tool's own, --help included: taken by parse().
    commands.add_parser("diagnose", help="what the GPIO layer sees on a line (hygrolet-diagnose)")
    return p


# How like a known option an unknown one must be to be named as meant:
# --evry is --every; --remove, which another command takes, is not.
NEAR_ENOUGH = 0.75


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
            nearest = difflib.get_close_matches(flag, known, n=1, cutoff=NEAR_ENOUGH)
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
