"""How one of the command's options is declared: its flag, the commands that
take it, how its value is read, its default, its help, and the [section] of
the configuration file that may set it too; and how it goes on a command
line's parser. The table of them is options.py."""
import argparse
from typing import Any, Callable, NamedTuple, Optional, Tuple

# The command that feeds every output the configuration names; each output's
# own command feeds it alone.
RUN = "run"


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


def typed(parse: Callable[[str], Any]) -> Callable[[str], Any]:
    """`parse` as an argparse type, its message kept."""
    def argument(value: str) -> Any:
        try:
            return parse(value)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error))
    argument.__name__ = parse.__name__
    return argument


def add_options(parser: argparse.ArgumentParser, command: str, options: Tuple[Option, ...]) -> None:
    """The options of `options` that `command` takes. One the file may set
    is None when the command line leaves it out: the file's value, else the
    default, comes later."""
    for option in options:
        if command not in option.commands:
            continue
        default = None if option.section is not None else option.default
        if option.switch:
            parser.add_argument(option.flag, dest=option.attribute, action="store_const", const=not option.default,
                                default=default, help=option.help)
        else:
            parser.add_argument(option.flag, dest=option.attribute, type=typed(option.parse or str),
                                default=default, metavar=option.metavar, choices=option.choices, help=option.help)
