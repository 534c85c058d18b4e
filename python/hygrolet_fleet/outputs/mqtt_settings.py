"""How the publisher reaches its broker: the broker's address and whether it
speaks TLS, the login, and the names its topics are built from, each checked
before anything is sent."""
import ipaddress
import os
import re
from typing import List, NamedTuple, Optional, Tuple

from hygrolet_fleet.errors import FileError, UsageError

PASSWORD_VARIABLE = "HYGROLET_MQTT_PASSWORD"
# systemd's LoadCredential=mqtt-password:FILE puts it in $CREDENTIALS_DIRECTORY.
CREDENTIAL = "mqtt-password"
PASSWORD_MOST_BYTES = 4096

NODE = re.compile(r"[A-Za-z0-9_-]+")
PREFIX = re.compile(r"[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*")


class Settings(NamedTuple):
    broker: str  # HOST[:PORT], [IPv6]:PORT, mqtt://HOST[:PORT], or mqtts://HOST[:PORT] with TLS
    username: Optional[str] = None
    password_file: Optional[str] = None  # else the mqtt-password credential, else HYGROLET_MQTT_PASSWORD
    tls: bool = False
    cafile: Optional[str] = None  # implies TLS
    prefix: str = "homeassistant"  # Home Assistant's discovery prefix
    birth_topic: str = "homeassistant/status"  # where Home Assistant says "online" as it starts
    node: Optional[str] = None  # this board's name in topics; the host name if None
    queue: int = 1000  # readings kept while the broker is away


class SettingsError(UsageError):
    """Settings that make no sense together, or a name MQTT cannot carry."""


def read_head(path: str, what: str) -> bytes:
    """A file's start, as long as a password's line may be and a byte more."""
    try:
        with open(path, "rb") as f:
            return f.read(PASSWORD_MOST_BYTES + 1)
    except OSError as error:
        raise FileError("cannot read %s: %s" % (what, error.strerror))


def first_line(head: bytes, what: str) -> str:
    first = head.split(b"\n", 1)[0]
    if len(first) > PASSWORD_MOST_BYTES:
        raise SettingsError("%s: the password's line is longer than %d bytes" % (what, PASSWORD_MOST_BYTES))
    return first.rstrip(b"\r").decode("utf-8", "replace")


def private(path: str, what: str) -> None:
    """Refuses a password file that others may read, as ssh refuses such a
    key."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        raise FileError("cannot read %s: %s" % (what, error.strerror))
    if mode & 0o077:
        raise FileError("%s is open to others (mode %04o): chmod 600 %s" % (what, mode & 0o7777, path))


def read_password(settings: Settings) -> Optional[str]:
    """The first line of the password file; else of the mqtt-password
    credential that systemd passes; else the environment's. An empty one is
    none: the next is tried, whichever form it came in. Never the command
    line."""
    sources: List[Tuple[str, str]] = []
    if settings.password_file:
        what = "--password-file %s" % settings.password_file
        private(settings.password_file, what)
        sources.append((settings.password_file, what))
    directory = os.environ.get("CREDENTIALS_DIRECTORY")
    credential = os.path.join(directory or "", CREDENTIAL)
    if directory and os.path.exists(credential):
        sources.append((credential, "the credential %s" % credential))
    for path, what in sources:
        password = first_line(read_head(path, what), what)
        if password:
            return password
    return os.environ.get(PASSWORD_VARIABLE) or None


class Address(NamedTuple):
    host: str
    port: int
    tls: bool

    def __str__(self) -> str:
        return ("[%s]:%d" if ":" in self.host else "%s:%d") % (self.host, self.port)


URL = re.compile(r"([A-Za-z][A-Za-z0-9+.-]*)://(.*?)/?")
SCHEME_TLS = {"mqtt": False, "mqtts": True}
HOST_PORT = re.compile(r"(?:\[([^]]*)\]|([A-Za-z0-9_.-]+))(?::([0-9]{1,5}))?")


def broker_address(text: str, tls: bool) -> Address:
    """HOST[:PORT], mqtt://HOST[:PORT], or mqtts://HOST[:PORT] which means
    TLS; an IPv6 address goes in brackets, [::1]:1883, or bare without a
    port. The port is 1883, 8883 with TLS, unless given."""
    if "@" in text:
        # Not repeated: what comes before the @ may be a password.
        raise SettingsError("--broker takes no user name or password: give --username, and the password "
                            "in --password-file")
    url = URL.fullmatch(text)
    rest = text
    if url:
        scheme, rest = url.group(1).lower(), url.group(2)
        if scheme not in SCHEME_TLS:
            raise SettingsError("--broker's scheme is mqtt:// or mqtts:// (with TLS), not %s://" % url.group(1))
        if tls and not SCHEME_TLS[scheme]:
            raise SettingsError("--broker %s is MQTT without TLS, but TLS is asked for (--tls or --cafile): "
                                "write mqtts://" % text)
        tls = SCHEME_TLS[scheme]
    default = 8883 if tls else 1883
    parts = HOST_PORT.fullmatch(rest)
    if parts:
        bracketed, host, port = parts.groups()
    elif not url and rest.count(":") > 1:  # a bare IPv6 address
        bracketed, host, port = rest, None, None
    else:
        bracketed = host = port = None
    if bracketed is not None:
        try:
            ipaddress.IPv6Address(bracketed)
            host = bracketed
        except ValueError:
            host = None
    number = int(port) if port else default
    if not host or not 1 <= number <= 65535:
        raise SettingsError("--broker is HOST[:PORT], mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (an IPv6 "
                            "address in brackets: [::1]:1883), not %r" % text)
    return Address(host, number, tls)


def check_settings(settings: Settings) -> Address:
    """The broker's address, once the settings make sense together; reads no
    file."""
    address = broker_address(settings.broker, settings.tls or bool(settings.cafile))
    if settings.password_file and not settings.username:
        raise SettingsError("--password-file needs --username")
    if settings.node is not None and not NODE.fullmatch(settings.node):
        raise SettingsError("--node may hold letters, digits, _ and - only, not %r" % settings.node)
    if not PREFIX.fullmatch(settings.prefix):
        raise SettingsError("--prefix is topic levels of letters, digits, _ and -, not %r" % settings.prefix)
    if not PREFIX.fullmatch(settings.birth_topic):
        raise SettingsError("--birth-topic is topic levels of letters, digits, _ and -, not %r"
                            % settings.birth_topic)
    return address
