"""Home Assistant MQTT discovery: the topics a board's readings go to, and
the retained config that makes each sensor a device of Home Assistant's.

Topics, for a board named NODE and a sensor TYPE:PIN:
  hygrolet/NODE/availability          "online", or "offline" (the last will), retained
  hygrolet/NODE/dhtTYPE_PIN/state     {"temperature": .., "humidity": .., "time": .., "sensor": "TYPE:PIN",
                                       "name": the user's name for the sensor, when it has one}
  PREFIX/sensor/NODE_dhtTYPE_PIN_temperature/config, ..._humidity/config
                                      discovery, retained: each sensor a device of Home
                                      Assistant's, named as the user named the sensor
"""
import math
import re
import socket
from typing import Dict, Iterator, Tuple

from hygrolet_fleet import __version__, formats
from hygrolet_fleet.sensors import Reading, Sensor

# A reading is shown as unavailable after this many of its intervals without one.
EXPIRE_AFTER_INTERVALS = 3

QUANTITIES = (
    # name, device class, unit
    ("temperature", "temperature", "\u00b0C"),
    ("humidity", "humidity", "%"),
)


def node_name() -> str:
    """The host's name, as a node name may be written."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", socket.gethostname().split(".")[0]) or "hygrolet"


def sensor_id(sensor: Sensor) -> str:
    return "dht%d_%d" % (sensor.type, sensor.pin)


def availability_topic(node: str) -> str:
    return "hygrolet/%s/availability" % node


def state_topic(node: str, sensor: Sensor) -> str:
    return "hygrolet/%s/%s/state" % (node, sensor_id(sensor))


def device_name(node: str, sensor: Sensor) -> str:
    # Unnamed, a sensor is told from another board's on the same line by its board.
    return sensor.label or "%s on %s" % (sensor.title, node)


def discovery(prefix: str, node: str, sensor: Sensor) -> Iterator[Tuple[str, Dict[str, object]]]:
    """Home Assistant's discovery config of each entity of a sensor. The
    sensor is a device, and Home Assistant puts the device's name before the
    entity's: "kitchen temperature"."""
    for quantity, device_class, unit in QUANTITIES:
        unique_id = "%s_%s_%s" % (node, sensor_id(sensor), quantity)
        yield "%s/sensor/%s/config" % (prefix, unique_id), {
            "name": quantity,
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
                "identifiers": ["hygrolet_%s_%s" % (node, sensor_id(sensor))],
                "name": device_name(node, sensor),
                "manufacturer": "hygrolet",
                "model": "DHT%d on GPIO %d" % (sensor.type, sensor.pin),
                "sw_version": __version__,
            },
        }


def state(reading: Reading) -> Dict[str, object]:
    return formats.as_dict(reading)
