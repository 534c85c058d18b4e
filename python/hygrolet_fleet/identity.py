"""This installation's identity, which Home Assistant's unique ids and
devices carry: an id of its own, the same across restarts and host renames,
kept in the state directory; and the node name that topics use, from the
host name.

The id is derived from /etc/machine-id as systemd's
sd_id128_get_machine_app_specific() derives one (HMAC-SHA256 keyed with the
machine id, over hygrolet's own application id, made a version 4 UUID), so
that the machine id itself is never published; a machine without one gets a
random id. It is kept in the state directory once made, so that a machine id
made anew later changes nothing."""
import binascii
import hashlib
import hmac
import os
import re
import socket
import uuid
from typing import Optional

from hygrolet_fleet.errors import FileError

STATE_DIR_VARIABLE = "HYGROLET_STATE_DIR"
# systemd's StateDirectory=hygrolet gives the service this directory, and
# says so in $STATE_DIRECTORY.
STATE_DIR = "/var/lib/hygrolet"
ID_FILE = "installation-id"
MACHINE_ID = "/etc/machine-id"
APPLICATION_ID = uuid.UUID("363964c4-48e5-496a-a000-ce92a7b2aba2")
# Unique ids carry this many of the id's hex digits: 48 bits, as a MAC
# address has, tells a fleet's boards apart.
SHORT_DIGITS = 12
HEX_ID = re.compile(r"[0-9a-f]{32}")


def state_dir() -> str:
    chosen = os.environ.get(STATE_DIR_VARIABLE) or os.environ.get("STATE_DIRECTORY", "").split(":")[0]
    return chosen or STATE_DIR


def app_specific(machine_id: bytes) -> str:
    digest = hmac.new(machine_id, APPLICATION_ID.bytes, hashlib.sha256).digest()
    return str(uuid.UUID(bytes=digest[:16], version=4).hex)


def read_id(path: str) -> Optional[str]:
    """The 32 hex digits a file holds; None if it holds none, or cannot be
    read (a hand run, say, where the service's state is its own)."""
    try:
        with open(path) as f:
            text = f.read(64).strip().lower()
    except (OSError, UnicodeDecodeError):
        return None
    return text if HEX_ID.fullmatch(text) else None


def keep(path: str, installation: str) -> bool:
    """Writes the id whole or not at all; False where it cannot be written."""
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = "%s.%d" % (path, os.getpid())
        with open(temporary, "w") as f:
            f.write(installation + "\n")
        os.replace(temporary, path)
        return True
    except OSError:
        return False


def installation_id(directory: Optional[str] = None) -> str:
    """This installation's id, 32 hex digits: the one kept, else one made
    and kept. A hand run that may not write the state directory still has
    the service's id, derived again from the machine id; without a machine
    id, a random one must be kept, or FileError says where."""
    path = os.path.join(directory or state_dir(), ID_FILE)
    kept = read_id(path)
    if kept:
        return kept
    machine = read_id(MACHINE_ID)
    made = app_specific(binascii.unhexlify(machine)) if machine else uuid.uuid4().hex
    if not keep(path, made) and not machine:
        raise FileError("cannot keep this installation's id in %s, and there is no %s to derive it from: make "
                        "the directory writable, or name another in %s" % (path, MACHINE_ID, STATE_DIR_VARIABLE))
    return made


def short(installation: str) -> str:
    return installation[:SHORT_DIGITS]


def node_name() -> str:
    """The host's whole name, as a node name may be written: pi.kitchen is
    pi_kitchen."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", socket.gethostname()) or "hygrolet"
