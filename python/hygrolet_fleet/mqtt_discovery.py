"""Home Assistant MQTT discovery: the topics a board's readings go to, and
the retained config that makes each sensor a device of Home Assistant's.

Topics, for a board named NODE and a sensor TYPE:PIN:
  hygrolet/NODE/availability          "online", or "offline" (the last will), retained
  hygrolet/NODE/dhtTYPE_PIN/state     {"temperature": .., "humidity": .., "time": .., "sensor": "TYPE:PIN",
                                       "name": the user's name for the sensor, when it has one}
  hygrolet/NODE/dhtTYPE_PIN/diagnostics
                                      {"last_attempt": "reading" or why none, "status": its
                                       name, "good_share": percent, "source": .., "power_cycles": ..},
                                      retained
  PREFIX/sensor/NODE_dhtTYPE_PIN_temperature/config, ..._humidity/config, ...
                                      discovery, retained: each sensor a device of Home
                                      Assistant's, named as the user named the sensor
A sensor given as auto:PIN is auto_PIN in these topics.
"""
import re
import socket
from typing import Dict, Iterator, List, NamedTuple, Optional, Tuple

from hygrolet_fleet import __version__, formats
from hygrolet_fleet.reader import expire_after
from hygrolet_fleet.sensors import Reading, Sensor
from hygrolet_fleet.tally import Tally



class Entity(NamedTuple):
    key: str  # in the state's or the diagnostics' JSON, and the unique id's end
    name: str  # as Home Assistant writes its own, after the device's: "kitchen Dew point"
    extra: Dict[str, object]  # the config's own keys: device class, unit, ...
    diagnostic: bool = False


MEASURED = "measurement"
# A sensor's entities; those after the first two where its settings ask.
TEMPERATURE = Entity("temperature", "Temperature", {"device_class": "temperature", "unit_of_measurement": "\u00b0C",
                                                     "state_class": MEASURED})
HUMIDITY = Entity("humidity", "Humidity", {"device_class": "humidity", "unit_of_measurement": "%",
                                           "state_class": MEASURED})
DEW_POINT = Entity("dew_point", "Dew point", {"device_class": "temperature", "unit_of_measurement": "\u00b0C",
                                              "state_class": MEASURED})
# No device class: Home Assistant has one for it only since 2025, and an
# older one refuses a config that names a class it does not know.
ABSOLUTE_HUMIDITY = Entity("absolute_humidity", "Absolute humidity",
                           {"unit_of_measurement": "g/m\u00b3", "state_class": MEASURED, "icon": "mdi:water"})
LAST_ATTEMPT = Entity("last_attempt", "Last attempt", {"icon": "mdi:message-alert-outline"}, True)
GOOD_SHARE = Entity("good_share", "Good readings last hour", {"unit_of_measurement": "%", "state_class": MEASURED,
                                                              "icon": "mdi:check-circle-outline"}, True)
SOURCE = Entity("source", "Capture source", {"icon": "mdi:chip"}, True)
POWER_CYCLES = Entity("power_cycles", "Power cycles", {"state_class": "total_increasing", "icon": "mdi:power-cycle"},
                      True)


def entities(sensor: Sensor) -> List[Entity]:
    s = sensor.settings
    return ([TEMPERATURE, HUMIDITY] + [DEW_POINT] * s.dew_point + [ABSOLUTE_HUMIDITY] * s.absolute_humidity
            + [LAST_ATTEMPT, GOOD_SHARE, SOURCE] + [POWER_CYCLES] * (s.power is not None))


def node_name() -> str:
    """The host's name, as a node name may be written."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", socket.gethostname().split(".")[0]) or "hygrolet"


def sensor_id(sensor: Sensor) -> str:
    # A sensor's type, once found, is not part of its name: auto_4.
    return sensor.name.replace(":", "_") if sensor.detector else "dht%d_%d" % (sensor.given, sensor.pin)


def availability_topic(node: str) -> str:
    return "hygrolet/%s/availability" % node


def state_topic(node: str, sensor: Sensor) -> str:
    return "hygrolet/%s/%s/state" % (node, sensor_id(sensor))


def diagnostics_topic(node: str, sensor: Sensor) -> str:
    return "hygrolet/%s/%s/diagnostics" % (node, sensor_id(sensor))


def device_name(node: str, sensor: Sensor) -> str:
    # Unnamed, a sensor is told from another board's on the same line by its board.
    return sensor.label or "%s on %s" % (sensor.title, node)


def discovery(prefix: str, node: str, sensor: Sensor) -> Iterator[Tuple[str, Dict[str, object]]]:
    """Home Assistant's discovery config of each entity of a sensor. The
    sensor is a device, and Home Assistant puts the device's name before the
    entity's: "kitchen temperature". The diagnostics never expire: they say
    why the readings did."""
    for entity in entities(sensor):
        unique_id = "%s_%s_%s" % (node, sensor_id(sensor), entity.key)
        config: Dict[str, object] = {
            "name": entity.name,
            "unique_id": unique_id,
            "default_entity_id": "sensor.%s" % unique_id,
            "origin": {"name": "hygrolet", "sw_version": __version__},
            "state_topic": (diagnostics_topic if entity.diagnostic else state_topic)(node, sensor),
            "value_template": "{{ value_json.%s }}" % entity.key,
            "availability_topic": availability_topic(node),
            "payload_available": "online",
            "payload_not_available": "offline",
            "device": {
                "identifiers": ["hygrolet_%s_%s" % (node, sensor_id(sensor))],
                "name": device_name(node, sensor),
                "manufacturer": "hygrolet",
                "model": "%s on GPIO %d" % ("DHT11 or DHT22" if sensor.detector else "DHT%d" % sensor.given,
                                            sensor.pin),
                "sw_version": __version__,
            },
        }
        config.update(entity.extra)
        if entity.diagnostic:
            config["entity_category"] = "diagnostic"
        else:
            config["expire_after"] = expire_after(sensor)
        yield "%s/sensor/%s/config" % (prefix, unique_id), config


def state(reading: Reading) -> Dict[str, object]:
    return formats.as_dict(reading)


def diagnostics(sensor: Sensor, tally: Tally, source: Optional[str]) -> Dict[str, object]:
    """What the diagnostic entities show: the last attempt in words (and the
    status's name for automations), the good share, the capture source and
    the power cycles; the type an auto sensor was found to be."""
    now = tally.snapshot(sensor)
    outcome = now.last
    share = tally.good_share(sensor)
    found: Dict[str, object] = {"type": "DHT%d" % sensor.type} if sensor.detector and sensor.type else {}
    return dict(found, last_attempt=outcome.words if outcome else None, status=outcome.name if outcome else None,
                good_share=None if share is None else round(share, 1), source=source,
                power_cycles=now.power_cycles)
