"""Readings to an MQTT broker, and Home Assistant MQTT discovery.

Topics, for a board named NODE and a sensor TYPE:PIN:
  hygrolet/NODE/availability          "online", or "offline" (the last will), retained
  hygrolet/NODE/dhtTYPE_PIN/state     {"temperature": .., "humidity": .., "time": ..}
  PREFIX/sensor/NODE_dhtTYPE_PIN_temperature/config, ..._humidity/config
                                      discovery, retained
Readings taken while the broker is away wait in a bounded queue and go out
in order once it is back; when the queue is full the oldest is dropped and
counted.
"""
import argparse
import json
import os
import socket
import sys
import threading
from collections import deque
from typing import Any, Deque, Dict, Iterator, List, Optional, Tuple

import paho.mqtt.client as paho

from hygrolet_fleet import formats
from hygrolet_fleet.sensors import Reading, Sensor

PASSWORD_VARIABLE = "HYGROLET_MQTT_PASSWORD"
CONNECT_TIMEOUT_S = 10.0
PUBLISH_TIMEOUT_S = 5.0
QOS = 1

QUANTITIES = (
    # name, device class, unit, JSON field
    ("temperature", "temperature", "\u00b0C"),
    ("humidity", "humidity", "%"),
)


class BrokerError(Exception):
    pass


def node_name() -> str:
    return socket.gethostname().split(".")[0] or "hygrolet"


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
            "object_id": unique_id,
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
                "model": "DHT11/DHT22 on Raspberry Pi GPIO",
            },
        }


def read_password(args: argparse.Namespace) -> Optional[str]:
    """From --password-file, else the environment; never the command line."""
    if args.password_file:
        try:
            with open(args.password_file) as f:
                return f.readline().rstrip("\r\n")
        except OSError as error:
            raise ValueError("cannot read --password-file %s: %s" % (args.password_file, error.strerror))
    return os.environ.get(PASSWORD_VARIABLE)


def broker_address(text: str, tls: bool) -> Tuple[str, int]:
    host, _, port = text.rpartition(":") if ":" in text else (text, "", "")
    try:
        return host, int(port) if port else (8883 if tls else 1883)
    except ValueError:
        raise ValueError("--broker is HOST[:PORT], not %r" % text)


def new_client(client_id: str) -> paho.Client:
    # paho-mqtt 2 asks which callback signatures to use; 1.x has only these.
    if hasattr(paho, "CallbackAPIVersion"):
        return paho.Client(paho.CallbackAPIVersion.VERSION1, client_id=client_id, clean_session=True)
    return paho.Client(client_id=client_id, clean_session=True)


class Publisher:
    def __init__(self, args: argparse.Namespace, sensors: List[Sensor]) -> None:
        self.node = args.node or node_name()
        self.prefix = args.prefix
        self.sensors = sensors
        self.queue: Deque[Reading] = deque()
        self.queue_size = args.queue
        self.dropped = 0
        self.connected = threading.Event()
        self.woken = threading.Event()
        self.refused: Optional[str] = None

        self.client = new_client("hygrolet-%s" % self.node)
        password = read_password(args)
        if args.username:
            self.client.username_pw_set(args.username, password)
        if args.tls:
            self.client.tls_set(ca_certs=args.cafile)
        self.client.will_set(availability_topic(self.node), "offline", qos=QOS, retain=True)
        self.client.reconnect_delay_set(min_delay=1, max_delay=30)
        self.client.on_connect = self.on_connect
        self.client.on_disconnect = self.on_disconnect
        self.host, self.port = broker_address(args.broker, args.tls)

    def on_connect(self, client: paho.Client, userdata: Any, flags: Any, rc: int) -> None:
        if rc != 0:
            self.refused = paho.connack_string(rc)
            self.woken.set()
            return
        client.publish(availability_topic(self.node), "online", qos=QOS, retain=True)
        for sensor in self.sensors:
            for topic, config in discovery(self.prefix, self.node, sensor):
                client.publish(topic, json.dumps(config, sort_keys=True), qos=QOS, retain=True)
        self.connected.set()
        self.woken.set()  # send what waited while the broker was away

    def on_disconnect(self, client: paho.Client, userdata: Any, rc: int) -> None:
        self.connected.clear()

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
        if len(self.queue) == self.queue_size:
            self.queue.popleft()
            self.dropped += 1
        self.queue.append(reading)

    def flush(self) -> None:
        """Sends waiting readings in order, each once the broker has it."""
        while self.queue and self.connected.is_set():
            reading = self.queue[0]
            payload = json.dumps(formats.as_dict(reading), sort_keys=True)
            info = self.client.publish(state_topic(self.node, reading.sensor), payload, qos=QOS)
            if info.rc != paho.MQTT_ERR_SUCCESS:
                return
            info.wait_for_publish(PUBLISH_TIMEOUT_S)
            if not info.is_published():
                return
            self.queue.popleft()

    def wait(self, seconds: float) -> None:
        """Waits up to `seconds`, sending waiting readings whenever the
        broker comes back."""
        self.woken.clear()
        if self.woken.wait(max(seconds, 0.0)):
            self.flush()


def run(args: argparse.Namespace, sensors: List[Sensor]) -> int:
    from hygrolet_fleet.cli import EXIT_BROKER, EXIT_OK, fail, readings

    if args.queue < 1:
        raise ValueError("--queue must be 1 or more")
    publisher = Publisher(args, sensors)
    try:
        publisher.start()
    except BrokerError as error:
        return fail(EXIT_BROKER, str(error))
    try:
        # Between readings the publisher waits, and sends what waited as soon
        # as the broker is back.
        for _, reading in readings(args, sensors, sleep=publisher.wait):
            if reading is not None:
                publisher.add(reading)
            publisher.flush()
            if publisher.refused:
                return fail(EXIT_BROKER, "the broker refused the connection: %s" % publisher.refused)
        if publisher.queue and publisher.connected.wait(CONNECT_TIMEOUT_S):
            publisher.flush()
    finally:
        if publisher.dropped:
            print("hygrolet: %d readings dropped while the broker was away" % publisher.dropped,
                  file=sys.stderr)
        publisher.stop()
    return EXIT_OK
