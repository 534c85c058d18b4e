"""The command's exit statuses, each with its number and what it means. The
help lists them from here; the man page (debian/hygrolet.1) and README.md
quote this table word for word."""
import enum
import textwrap

# The help's lines, as wide as the rest of its text.
HELP_WIDTH = 78


class Exit(enum.IntEnum):
    meaning: str

    def __new__(cls, number: int, meaning: str) -> "Exit":
        status = int.__new__(cls, number)
        status._value_ = number
        status.meaning = meaning
        return status

    OK = 0, "done"
    NO_READING = 1, "no reading (of --count measurements, not one)"
    USAGE = 2, ("bad usage, configuration file or environment, a line the board lacks, or a missing Python "
                "package")
    NO_ACCESS = 3, "no access to the GPIO lines"
    BROKER = 4, "the broker refused or was never reached, or readings were not delivered"
    SERVICE = 5, "the exporter cannot listen"
    FILE = 6, ("a file cannot be read, is over 1 MiB (the configuration), or is open to others (the "
               "password)")
    OUTPUT = 7, "standard output cannot be written"
    NODE_TAKEN = 8, "another installation publishes under this board's node name"
    # As a Unix tool killed by SIGINT, and by SIGPIPE.
    INTERRUPTED = 128 + 2, "interrupted (Ctrl-C)"
    CLOSED_PIPE = 128 + 13, "standard output was closed"


def listing() -> str:
    """The statuses as the help ends: a number, then its meaning, wrapped."""
    lines = ["exit status:"]
    for status in Exit:
        lines += textwrap.wrap(status.meaning, HELP_WIDTH, initial_indent="  %-4d " % status,
                               subsequent_indent=" " * 7)
    return "\n".join(lines)
