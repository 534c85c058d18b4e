"""What ends the command before its work is done, each kind with the exit
status it ends in. The error's text is the one line the command says."""
from typing import ClassVar

from hygrolet_fleet.exits import Exit


class Failure(Exception):
    status: ClassVar[Exit]


class NoReading(Failure):
    status = Exit.NO_READING


class UsageError(Failure):
    status = Exit.USAGE


class GpioError(Failure):
    """No access to the GPIO lines, or a line's lock that cannot be taken."""
    status = Exit.NO_ACCESS


class BrokerError(Failure):
    """The broker refused or was never reached, or readings were not delivered."""
    status = Exit.BROKER


class BrokerRefused(BrokerError):
    """The broker answered, and refused the connection."""


class NodeTaken(Failure):
    """Another installation publishes under this board's node."""
    status = Exit.NODE_TAKEN


class ServiceError(Failure):
    """The exporter cannot listen."""
    status = Exit.SERVICE


class FileError(Failure):
    """A file that cannot be read (the configuration, a password, a CA
    file), a configuration too long to be one, or a password file open to
    others."""
    status = Exit.FILE


class OutputError(Failure):
    """Standard output cannot be written: a full disk, a dead terminal."""
    status = Exit.OUTPUT
