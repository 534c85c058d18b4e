"""The configuration file: the command's options in an INI file that every
supported Python's configparser reads, and the named sensors.

    [sensors]
    kitchen = 22:4
    [hygrolet]
    every = 30
    [mqtt]
    broker = mqtt://localhost:1883
    [exporter]
    port = 9101

Every value is checked here, with the file and the line it came from, so that
a mistake is one line naming both, never a failure later on. The keys, and
how each value is read, are the command's options (options.py).
"""
import configparser
import errno
import os
import re
from typing import Callable, Dict, List, NamedTuple, Optional, Tuple

from hygrolet_fleet.errors import UsageError
from hygrolet_fleet.options import OPTIONS, SECTIONS

DEFAULT_PATH = "/etc/hygrolet/hygrolet.conf"
# A configuration this long is no configuration: /dev/zero, say.
MOST_BYTES = 1 << 20

# The keys each section takes; [sensors] takes names.
KEYS = {section: tuple(option.key for option in OPTIONS if option.section == section) for section in SECTIONS}
SENSORS = "sensors"


class ConfigError(UsageError):
    """A mistake in the file: `FILE:LINE: what is wrong`."""


class NamedSensor(NamedTuple):
    name: str
    sensor: str  # TYPE:PIN
    line: int


class Config:
    """What a file says: the named sensors in the file's order, and each
    section's values with the line each came from."""

    def __init__(self, path: Optional[str] = None) -> None:
        self.path = path
        self.sensors: List[NamedSensor] = []
        self.values: Dict[Tuple[str, str], Tuple[str, int]] = {}

    def get(self, section: str, key: str, parse: Callable[[str], object]) -> object:
        """The value parsed, None when the file does not set it. `parse`
        raises ValueError with what is wrong."""
        found = self.values.get((section, key))
        if found is None:
            return None
        text, line = found
        try:
            return parse(text)
        except ValueError as error:
            raise ConfigError("%s:%d: [%s] %s: %s" % (self.path, line, section, key, error))

    def where(self, section: str, key: str) -> str:
        return "%s:%d" % (self.path, self.values[(section, key)][1])


# A section's header as configparser reads it: up to the line's last "]".
SECTION = re.compile(r"\s*\[(.+)\]")
# Lines as configparser and an editor count them: a form feed or another of
# the separators that str.splitlines() also breaks at is within a line.
LINE_END = re.compile(r"\r\n|\r|\n")


def file_lines(text: str) -> List[str]:
    return LINE_END.split(text)
KEY = re.compile(r"([^=#;\s][^=]*?)\s*=")


def key_lines(text: str) -> Dict[Tuple[str, str], int]:
    """The line of each (section, key), and of each section's header as
    (section, ""): configparser keeps no line numbers of its own."""
    lines: Dict[Tuple[str, str], int] = {}
    section = ""
    for number, line in enumerate(file_lines(text), 1):
        if not line.strip() or line[0] in "#;" or line[0].isspace():
            continue  # blank, comment, or a continuation
        header = SECTION.match(line)
        if header:
            section = header.group(1).strip()
            lines.setdefault((section, ""), number)
            continue
        key = KEY.match(line)
        if key:
            lines[(section, key.group(1).strip().lower())] = number
    return lines


def check_continuations(text: str, path: str) -> None:
    """An indented line continues the value above it, as a sensor's settings
    may; after a blank line it would be read as another key, and an error
    about it would name the wrong line."""
    blank_before = False
    for number, line in enumerate(file_lines(text), 1):
        stripped = line.strip()
        if stripped and line[0].isspace() and stripped[0] not in "#;" and blank_before:
            raise ConfigError("%s:%d: an indented line after a blank line: continue the value above without the "
                              "blank line between, or start the line at its beginning: %s" % (path, number, stripped))
        blank_before = not stripped


def parse(text: str, path: str) -> Config:
    # Only "=": a sensor's value holds a ":".
    parser = configparser.ConfigParser(delimiters=("=",), interpolation=None, inline_comment_prefixes=("#", ";"),
                                       empty_lines_in_values=False)
    # Names are the user's: kept as written, not lower-cased.
    parser.optionxform = str  # type: ignore[assignment]
    try:
        parser.read_string(text, source=path)
    except configparser.MissingSectionHeaderError as error:
        raise ConfigError("%s:%d: a line before the first [section]" % (path, error.lineno))
    except (configparser.DuplicateSectionError, configparser.DuplicateOptionError) as error:
        what = ("[%s] twice" % error.section if isinstance(error, configparser.DuplicateSectionError)
                else "%s set twice in [%s]" % (error.option, error.section))
        raise ConfigError("%s:%d: %s" % (path, error.lineno or 0, what))
    except configparser.ParsingError as error:
        number = error.errors[0][0]
        raise ConfigError("%s:%d: not NAME = VALUE nor a [section]: %s"
                          % (path, number, file_lines(text)[number - 1].strip()))
    check_continuations(text, path)
    lines = key_lines(text)
    # configparser gives [DEFAULT]'s keys to every section, [sensors] too,
    # where each would become a sensor.
    if (parser.default_section, "") in lines:
        raise ConfigError("%s:%d: no section [%s]; there are [%s] and [%s]"
                          % (path, lines[(parser.default_section, "")], parser.default_section, SENSORS,
                             "], [".join(KEYS)))
    config = Config(path)
    for section in parser.sections():
        header_line = lines.get((section, ""), 0)
        if section != SENSORS and section not in KEYS:
            raise ConfigError("%s:%d: no section [%s]; there are [%s] and [%s]"
                              % (path, header_line, section, SENSORS, "], [".join(KEYS)))
        for key, value in parser.items(section, raw=True):
            line = lines.get((section, key.lower()), header_line)
            if section == SENSORS:
                config.sensors.append(NamedSensor(key, value.strip(), line))
                continue
            if key.lower() not in KEYS[section]:
                raise ConfigError("%s:%d: [%s] takes %s, not %s"
                                  % (path, line, section, ", ".join(KEYS[section]), key))
            config.values[(section, key.lower())] = (value.strip(), line)
    return config


def load(path: Optional[str]) -> Config:
    """The file `path` names, which must be there; else the default file
    where there is one, else an empty configuration. OSError when a file
    cannot be read."""
    if path is None:
        if not os.path.exists(DEFAULT_PATH):
            return Config()
        path = DEFAULT_PATH
    with open(path, "rb") as f:
        data = f.read(MOST_BYTES + 1)
    if len(data) > MOST_BYTES:
        raise OSError(errno.EFBIG, "longer than %d bytes" % MOST_BYTES)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ConfigError("%s: not UTF-8 text (byte %d)" % (path, error.start))
    return parse(text, path)
