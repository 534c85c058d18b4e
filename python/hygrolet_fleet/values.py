"""How the command's values are read, from the command line and the
configuration file alike: each parser raises ValueError with what is wrong."""
import math
import re
from typing import Callable, Tuple

# The longest pause between readings that makes sense: a day.
MOST_EVERY_S = 86400.0
# A room's air changes over minutes: a reading a minute follows it, keeps a
# day's history at 1,440 states an entity, and leaves the sensor's own
# heating (it warms itself when asked often) out of what it measures.
EVERY_DEFAULT_S = 60.0


# Numbers as a file and a shell show them: ASCII digits only. Python's int()
# and float() also take underscores (1_7) and other scripts' digits (١٧),
# which would read a line the user never wrote.
WHOLE = re.compile(r"[+-]?[0-9]+")
# The words for no number are let through, for the range check to name.
DECIMAL = re.compile(r"[+-]?(?:(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf|infinity|nan)", re.I)


def whole_number(text: str) -> int:
    """An integer in ASCII digits, with an optional sign and spaces around."""
    if not WHOLE.fullmatch(text.strip()):
        raise ValueError("%r is not a whole number" % text)
    return int(text)


def decimal_number(text: str) -> float:
    """A number in ASCII digits, with an optional sign, point and exponent;
    or inf or nan, which no range takes."""
    if not DECIMAL.fullmatch(text.strip()):
        raise ValueError("%r is not a number" % text)
    return float(text)


def seconds(text: str) -> float:
    """A finite number of seconds, from 0 to a day."""
    value = decimal_number(text)
    if not math.isfinite(value) or not 0 <= value <= MOST_EVERY_S:
        raise ValueError("must be 0 to %d seconds, not %s" % (MOST_EVERY_S, text))
    return value


def whole(low: int, high: int) -> Callable[[str], int]:
    """An integer from `low` to `high`."""
    def parse(text: str) -> int:
        value = whole_number(text)
        if not low <= value <= high:
            raise ValueError("must be %d to %d, not %s" % (low, high, text))
        return value
    return parse


def yes_no(text: str) -> bool:
    words = {"yes": True, "true": True, "on": True, "1": True, "no": False, "false": False, "off": False, "0": False}
    if text.lower() not in words:
        raise ValueError("must be yes or no, not %r" % text)
    return words[text.lower()]


def text(value: str) -> str:
    if not value:
        raise ValueError("is empty")
    return value


def one_of(words: Tuple[str, ...]) -> Callable[[str], str]:
    def parse(value: str) -> str:
        if value not in words:
            raise ValueError("must be %s, not %r" % (" or ".join(words), value))
        return value
    return parse
