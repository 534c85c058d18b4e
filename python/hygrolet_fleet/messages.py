"""Messages on standard error, one line each after "hygrolet: " (a
subcommand's usage mistake after "hygrolet read: ", say), with the control
characters that the user's input may bring escaped: a sensor's name or a
file's line cannot move the terminal's cursor or retitle its window."""
import sys
from typing import Optional, TextIO


def printable(text: str) -> str:
    """`text` with every character that does not print as Python writes it
    in a string: an escape sequence's ESC as \\x1b, a newline as \\n."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def say(text: str, stream: Optional[TextIO] = None, command: str = "hygrolet") -> None:
    print("%s: %s" % (command, printable(text)), file=stream or sys.stderr, flush=True)
