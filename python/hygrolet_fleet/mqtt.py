"""Readings to an MQTT broker, and Home Assistant MQTT discovery.

Topics, for a board named NODE and a sensor TYPE:PIN:
  hygrolet/NODE/availability          "online", or "offline" (the last will), retained
  hygrolet/NODE/dhtTYPE_PIN/state     {"temperature": .., "humidity": .., "time": ..}
  PREFIX/sensor/NODE_dhtTYPE_PIN_temperature/config, ..._humidity/config
                                      discovery, retained
Readings taken while the broker is away wait in a bounded queue and go out
in order once it is back, each as one message that paho resends until the
broker has it; when the queue is full the oldest is dropped and counted.
Home Assistant's birth message ("online" on PREFIX/status) brings the
discovery configs again.

run() takes explicit Settings and raises SettingsError, FileError or
BrokerError; the command turns them into its messages and exit statuses.
"""
import json
import math
import os
import re
import signal
import socket
import sys
import threading
import time
from collections import deque
from typing import Any, Deque, Dict, Iterator, List, NamedTuple, Optional, Tuple

import paho.mqtt.client as paho

from hygrolet_fleet import __version__, formats
from hygrolet_fleet.sensors import Reading, Sensor, readings

PASSWORD_VARIABLE = "HYGROLET_MQTT_PASSWORD"
PASSWORD_MOST_BYTES = 4096
CONNECT_TIMEOUT_S = 10.0
PUBLISH_TIMEOUT_S = 5.0
QOS = 1
# One message in flight at a time; a reading in flight is never published
# again. paho's own queue holds at most the availability, the subscription,
# each sensor's two discovery configs twice over (Home Assistant may restart
# while they wait) and the reading.
INFLIGHT = 1


def queued_most(sensors: int) -> int:
    return 3 + 2 * 2 * sensors
# A reading is shown as unavailable after this many of its intervals without one.
EXPIRE_AFTER_INTERVALS = 3
# Lost connections this soon after connecting, this many times: another
# client is taking the id over.
TAKEOVER_WINDOW_S, TAKEOVER_COUNT = 10.0, 3

NODE = re.compile(r"^[A-Za-z0-9_-]+$")
PREFIX = re.compile(r"^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*$")

QUANTITIES = (
    # name, device class, unit
    ("temperature", "temperature", "\u00b0C"),
    ("humidity", "humidity", "%"),
)


class Settings(NamedTuple):
    broker: str  # HOST[:PORT] or [IPv6]:PORT
    username: Optional[str] = None
    password_file: Optional[str] = None  # else HYGROLET_MQTT_PASSWORD
    tls: bool = False
    cafile: Optional[str] = None  # implies TLS
    prefix: str = "homeassistant"  # Home Assistant's discovery prefix
    node: Optional[str] = None  # this board's name in topics; the host name if None
    queue: int = 1000  # readings kept while the broker is away


class BrokerError(Exception):
    """The broker refused or was never reached, or readings were not delivered."""


def node_name() -> str:
    """The host's name, as a node name may be written."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", socket.gethostname().split(".")[0]) or "hygrolet"


def sensor_id(sensor: Sensor) -> str:
    return "dht%d_%d" % (sensor.type, sensor.pin)


def availability_topic(node: str) -> str:
    return "hygrolet/%s/availability" % node


def state_topic(node: str, sensor: Sensor) -> str:
    return "hygrolet/%s/%s/state" % (node, sensor_id(sensor))


def discovery(prefix: str, node: str, sensor: Sensor) -> Iterator[Tuple[str, Dict[str, object]]]:
    """Home Assistant's discovery config of each entity of a sensor."""
    for quantity, device_class, unit in QUANTITIES:
        unique_id = "%s_%s_%s" % (node, sensor_id(sensor), quantity)
        yield "%s/sensor/%s/config" % (prefix, unique_id), {
            "name": "DHT%d GPIO %d %s" % (sensor.type, sensor.pin, quantity),
            "unique_id": unique_id,
            "default_entity_id": "sensor.%s" % unique_id,
            "expire_after": int(math.ceil(EXPIRE_AFTER_INTERVALS * sensor.interval)),
            "origin": {"name": "hygrolet", "sw_version": __version__},
            "device_class": device_class,
            "unit_of_measurement": unit,
            "state_class": "measurement",
            "state_topic": state_topic(node, sensor),
            "value_template": "{{ value_json.%s }}" % quantity,
            "availability_topic": availability_topic(node),
            "payload_available": "online",
            "payload_not_available": "offline",
            "device": {
                "identifiers": ["hygrolet_%s" % node],
                "name": "hygrolet on %s" % node,
                "manufacturer": "hygrolet",
                "model": "DHT11/DHT22 on GPIO",
                "sw_version": __version__,
            },
        }


class SettingsError(ValueError):
    """Settings that make no sense together, or a name MQTT cannot carry."""


class FileError(OSError):
    """A file named in the settings that cannot be read."""


def read_password(settings: Settings) -> Optional[str]:
    """From the password file, its first line, else the environment; never the
    command line."""
    if settings.password_file:
        try:
            with open(settings.password_file, "rb") as f:
                first = f.read(PASSWORD_MOST_BYTES + 1).split(b"\n", 1)[0]
        except OSError as error:
            raise FileError("cannot read --password-file %s: %s" % (settings.password_file, error.strerror))
        if len(first) > PASSWORD_MOST_BYTES:
            raise SettingsError("--password-file %s: the password's line is longer than %d bytes"
                                % (settings.password_file, PASSWORD_MOST_BYTES))
        return first.rstrip(b"\r").decode("utf-8", "replace")
    return os.environ.get(PASSWORD_VARIABLE)


def broker_address(text: str, tls: bool) -> Tuple[str, int]:
    """HOST[:PORT]; an IPv6 address with a port goes in brackets: [::1]:1883."""
    default = 8883 if tls else 1883
    bracketed = re.match(r"^\[([0-9A-Fa-f:.]+)\](?::(\d+))?$", text)
    if bracketed:
        host, port = bracketed.group(1), bracketed.group(2)
    elif text.count(":") > 1:  # a bare IPv6 address
        host, port = text, None
    else:
        host, _, port = text.partition(":")
    try:
        number = int(port) if port else default
    except ValueError:
        number = 0
    if not host or not 1 <= number <= 65535:
        raise SettingsError("--broker is HOST[:PORT] or [IPv6]:PORT, not %r" % text)
    return host, number


def check_settings(settings: Settings) -> None:
    if settings.password_file and not settings.username:
        raise SettingsError("--password-file needs --username")
    if settings.node is not None and not NODE.match(settings.node):
        raise SettingsError("--node may hold letters, digits, _ and - only, not %r" % settings.node)
    if not PREFIX.match(settings.prefix):
        raise SettingsError("--prefix is topic levels of letters, digits, _ and -, not %r" % settings.prefix)
    if settings.cafile and not os.access(settings.cafile, os.R_OK):
        raise FileError("cannot read --cafile %s" % settings.cafile)


def new_client(client_id: str) -> paho.Client:
    # paho-mqtt 2 asks which callback signatures to use; 1.x has only these.
    if hasattr(paho, "CallbackAPIVersion"):
        return paho.Client(paho.CallbackAPIVersion.VERSION1, client_id=client_id, clean_session=True)
    return paho.Client(client_id=client_id, clean_session=True)


class Publisher:
    def __init__(self, settings: Settings, sensors: List[Sensor]) -> None:
        check_settings(settings)
        self.node = settings.node or node_name()
        self.prefix = settings.prefix
        self.sensors = sensors
        self.queue: Deque[Reading] = deque()
        self.queue_size = settings.queue
        self.dropped = 0
        self.inflight: Optional[Any] = None  # the message of the queue's first reading
        self.connected = threading.Event()
        self.woken = threading.Event()
        self.refused: Optional[str] = None
        self.connected_at = 0.0
        self.quick_losses = 0
        self.takeover_said = False

        # Unique to the process: two publishers never take each other's place.
        self.client_id = "hygrolet-%s-%d-%s" % (self.node, os.getpid(), os.urandom(3).hex())
        self.client = new_client(self.client_id)
        self.client.max_inflight_messages_set(INFLIGHT)
        self.client.max_queued_messages_set(queued_most(len(sensors)))
        password = read_password(settings)
        if settings.username:
            self.client.username_pw_set(settings.username, password)
        tls = settings.tls or bool(settings.cafile)  # a CA file means TLS: never the password in the clear
        if tls:
            try:
                self.client.tls_set(ca_certs=settings.cafile)
            except OSError as error:  # ssl.SSLError too: a CA file that is not PEM
                raise FileError("cannot set up TLS%s: %s"
                                % (" with --cafile %s" % settings.cafile if settings.cafile else "", error))
        self.client.will_set(availability_topic(self.node), "offline", qos=QOS, retain=True)
        self.client.reconnect_delay_set(min_delay=1, max_delay=30)
        self.client.on_connect = self.on_connect
        self.client.on_disconnect = self.on_disconnect
        self.client.on_message = self.on_message
        self.host, self.port = broker_address(settings.broker, tls)

    def publish_discovery(self, client: paho.Client) -> None:
        for sensor in self.sensors:
            for topic, config in discovery(self.prefix, self.node, sensor):
                client.publish(topic, json.dumps(config, sort_keys=True), qos=QOS, retain=True)

    def remove(self) -> None:
        """Removes the entities from Home Assistant: an empty retained config."""
        for sensor in self.sensors:
            for topic, _ in discovery(self.prefix, self.node, sensor):
                self.client.publish(topic, "", qos=QOS, retain=True).wait_for_publish(PUBLISH_TIMEOUT_S)

    def on_connect(self, client: paho.Client, userdata: Any, flags: Any, rc: int) -> None:
        if rc != 0:
            self.refused = paho.connack_string(rc)
            self.woken.set()
            return
        self.connected_at = time.monotonic()
        client.publish(availability_topic(self.node), "online", qos=QOS, retain=True)
        client.subscribe("%s/status" % self.prefix, qos=QOS)
        self.publish_discovery(client)
        self.connected.set()
        self.woken.set()  # send what waited while the broker was away

    def on_message(self, client: paho.Client, userdata: Any, message: Any) -> None:
        # Home Assistant has started: it asks for the configs again.
        if message.topic == "%s/status" % self.prefix and message.payload == b"online":
            self.publish_discovery(client)

    def on_disconnect(self, client: paho.Client, userdata: Any, rc: int) -> None:
        self.connected.clear()
        if rc != 0 and time.monotonic() - self.connected_at < TAKEOVER_WINDOW_S:
            self.quick_losses += 1
            if self.quick_losses >= TAKEOVER_COUNT and not self.takeover_said:
                self.takeover_said = True
                print("hygrolet: the broker at %s:%d keeps dropping the connection soon after it is "
                      "made: is another client using the id %s?" % (self.host, self.port, self.client_id),
                      file=sys.stderr)

    def start(self) -> None:
        try:
            self.client.connect(self.host, self.port)
        except OSError as error:
            raise BrokerError("cannot reach the broker at %s:%d: %s" % (self.host, self.port, error))
        self.client.loop_start()
        self.woken.wait(CONNECT_TIMEOUT_S)
        if self.refused or not self.connected.is_set():
            self.stop()
            raise BrokerError("the broker at %s:%d refused the connection: %s"
                              % (self.host, self.port, self.refused or "no answer"))

    def stop(self) -> None:
        # A clean exit sends no last will: say so ourselves.
        if self.connected.is_set():
            info = self.client.publish(availability_topic(self.node), "offline", qos=QOS, retain=True)
            info.wait_for_publish(PUBLISH_TIMEOUT_S)
        self.client.disconnect()
        self.client.loop_stop()

    def add(self, reading: Reading) -> None:
        """Queues a reading; when the queue is full the oldest not in flight is
        dropped (the new one, if only the one in flight waits)."""
        if len(self.queue) >= self.queue_size:
            self.dropped += 1
            keep = 0 if self.inflight is None else 1  # a message in flight goes out anyway
            if len(self.queue) <= keep:
                return
            del self.queue[keep]
        self.queue.append(reading)

    def undelivered(self) -> int:
        return len(self.queue)

    def lost(self) -> Optional[str]:
        """What was not delivered, if anything."""
        lost = self.undelivered() + self.dropped
        if not lost:
            return None
        return "%d readings not delivered to the broker at %s:%d (%d dropped while it was away, %d still " \
               "waiting)" % (lost, self.host, self.port, self.dropped, self.undelivered())

    def flush(self) -> None:
        """Sends waiting readings in order, each as one message, the next once
        the broker has the one before; paho resends a message in flight."""
        while self.queue:
            if self.inflight is None:
                if not self.connected.is_set():
                    return
                reading = self.queue[0]
                payload = json.dumps(formats.as_dict(reading), sort_keys=True)
                info = self.client.publish(state_topic(self.node, reading.sensor), payload, qos=QOS)
                if info.rc != paho.MQTT_ERR_SUCCESS:
                    return
                self.inflight = info
            self.inflight.wait_for_publish(PUBLISH_TIMEOUT_S)
            if not self.inflight.is_published():
                return
            self.inflight = None
            self.queue.popleft()

    def settle(self) -> None:
        """Waits for the message in flight, if any, to be acknowledged: a
        signal that cut flush short may have come after the broker had it."""
        if self.inflight is not None:
            self.inflight.wait_for_publish(PUBLISH_TIMEOUT_S)
            if self.inflight.is_published():
                self.inflight = None
                self.queue.popleft()

    def wait(self, seconds: float) -> None:
        """Waits up to `seconds`, sending waiting readings whenever the
        broker comes back."""
        self.woken.clear()
        if self.woken.wait(max(seconds, 0.0)):
            self.flush()


class Stopped(Exception):
    """SIGTERM: a service manager stops the publisher."""


def on_sigterm(signum: int, frame: Any) -> None:
    raise Stopped()


def run(settings: Settings, sensors: List[Sensor], count: Optional[int] = None, reject_jumps: bool = False,
        remove: bool = False) -> None:
    """Publishes the sensors' readings until `count` measurements have been
    taken (never, if None), SIGTERM or Ctrl-C; with `remove`, removes their
    entities from Home Assistant instead. Raises SettingsError or FileError
    before anything is sent, BrokerError when the broker refuses or cannot be
    reached, or readings were not delivered; LineError from a reading."""
    publisher = Publisher(settings, sensors)
    publisher.start()
    if remove:
        publisher.remove()
        publisher.stop()
        return
    refused = None
    previous = signal.signal(signal.SIGTERM, on_sigterm)
    try:
        # Between readings the publisher waits, and sends what waited as soon
        # as the broker is back.
        for _, reading in readings(sensors, sleep=publisher.wait, count=count, reject_jumps=reject_jumps):
            if reading is not None:
                publisher.add(reading)
            publisher.flush()
            if publisher.refused:
                refused = "the broker refused the connection: %s" % publisher.refused
                break
        else:
            if publisher.queue and publisher.connected.wait(CONNECT_TIMEOUT_S):
                publisher.flush()
    except (Stopped, KeyboardInterrupt):
        pass
    finally:
        signal.signal(signal.SIGTERM, previous)
        publisher.settle()
        lost = publisher.lost()
        publisher.stop()
    problems = [problem for problem in (refused, lost) if problem]
    if problems:
        raise BrokerError("; ".join(problems))
