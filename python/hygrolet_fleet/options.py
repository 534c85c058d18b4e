"""The command's options, each once: its flag, the commands that take it, how
its value is read, its default, its help, and the [section] of the
configuration file that may set it too. The command line's parser is built
from this table and the file's keys are its; a value is read alike from
either, and refused with the same words."""
import argparse
from typing import Any, Callable, NamedTuple, Optional, Tuple

from hygrolet_fleet import formats
from hygrolet_fleet.values import EVERY_DEFAULT_S, seconds, text, whole, yes_no


class Option(NamedTuple):
    flag: str
    commands: Tuple[str, ...]
    help: Optional[str]
    # Reads a value, from the file too; None: the value as it is written.
    parse: Optional[Callable[[str], Any]] = None
    default: Any = None
    # The file's [section] that may set it, by `key`; None: the command line only.
    section: Optional[str] = None
    metavar: Optional[str] = None
    choices: Optional[Tuple[str, ...]] = None
    # On the command line it takes no value and gives the default's opposite;
    # in the file it takes a value all the same.
    switch: bool = False
    dest: Optional[str] = None  # when not the flag's

    @property
    def attribute(self) -> str:
        return self.dest or self.flag[2:].replace("-", "_")

    @property
    def key(self) -> str:
        return self.attribute.replace("_", "-")


EVERY = ("read", "watch", "mqtt", "exporter")
PACED = ("watch", "mqtt", "exporter")
STREAMS = ("watch", "mqtt")
MQTT = ("mqtt",)
EXPORTER = ("exporter",)

# The file's sections of options, in the order its messages list them.
SECTIONS = ("hygrolet", "mqtt", "exporter")

# In the order of the help's lists, and of each section's keys in the file's
# messages.
OPTIONS = (
    # flag, commands, help, parse, default, section, metavar
    Option("--json", ("read",), "print the reading as JSON", switch=True, default=False),
    Option("--retries", ("read",), "retries after a failure (default: 3)", whole(0, 100), 3),
    Option("--every", PACED, "seconds between readings of a sensor, 0 to a day; 0 is as often as it allows, "
           "2 s a DHT22, 1 s a DHT11; a failed attempt is tried again within the interval (default: %g)"
           % EVERY_DEFAULT_S, seconds, EVERY_DEFAULT_S, "hygrolet", "S"),
    Option("--chip", EVERY, "the GPIO character device, by name, label or path (gpiochip0), where the registers "
           "are not used", text, None, "hygrolet", "CHIP"),
    Option("--no-realtime", EVERY, "capture at the ordinary scheduling: readings are then lost when other tasks "
           "take the CPU (by default the register source captures at SCHED_FIFO 10 where the process may)",
           yes_no, True, "hygrolet", switch=True, dest="realtime"),
    Option("--reject-jumps", STREAMS, "drop a reading far from the median of the sensor's last five",
           switch=True, default=False),
    Option("--count", STREAMS, "stop after N measurements (default: never)", whole(1, 2 ** 31), metavar="N"),
    Option("--format", ("watch",), "(default: csv)", default="csv", choices=formats.FORMATS),
    Option("--broker", MQTT, "mqtt://HOST[:PORT], or mqtts://HOST[:PORT] for TLS", text, None, "mqtt", "URL"),
    Option("--username", MQTT, "the user the broker knows this board as (its password: --password-file)", text,
           None, "mqtt", "USER"),
    Option("--password-file", MQTT, "file holding the password (else HYGROLET_MQTT_PASSWORD)", text, None, "mqtt",
           "FILE"),
    Option("--tls", MQTT, "connect with TLS (port 8883 unless given)", switch=True, default=False),
    Option("--cafile", MQTT, "certificate authorities to trust; implies --tls", text, None, "mqtt", "FILE"),
    Option("--prefix", MQTT, "discovery prefix (default: homeassistant)", text, "homeassistant", "mqtt"),
    Option("--node", MQTT, "this board's name in topics, letters, digits, _ and - (default: the host name)", text,
           None, "mqtt"),
    Option("--queue", MQTT, "readings kept while the broker is away (default: 1000)", whole(1, 1000000), 1000,
           "mqtt", "N"),
    Option("--remove", MQTT, "remove the sensors' entities from Home Assistant, then exit", switch=True,
           default=False),
    Option("--address", EXPORTER, "address to listen on: 0.0.0.0 every IPv4 address, :: every address where IPv6 "
           "serves both (default: 0.0.0.0)", text, "0.0.0.0", "exporter"),
    Option("--port", EXPORTER, "port to listen on (default: 9101)", whole(1, 65535), 9101, "exporter"),
)

def typed(parse: Callable[[str], Any]) -> Callable[[str], Any]:
    """`parse` as an argparse type, its message kept."""
    def argument(value: str) -> Any:
        try:
            return parse(value)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error))
    argument.__name__ = parse.__name__
    return argument


def add_options(parser: argparse.ArgumentParser, command: str) -> None:
    """The options `command` takes. One the file may set is None when the
    command line leaves it out: the file's value, else the default, comes
    later."""
    for option in OPTIONS:
        if command not in option.commands:
            continue
        default = None if option.section is not None else option.default
        if option.switch:
            parser.add_argument(option.flag, dest=option.attribute, action="store_const", const=not option.default,
                                default=default, help=option.help)
        else:
            parser.add_argument(option.flag, dest=option.attribute, type=typed(option.parse or str),
                                default=default, metavar=option.metavar, choices=option.choices, help=option.help)
