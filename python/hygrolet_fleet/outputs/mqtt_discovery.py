"""Home Assistant MQTT discovery: the topics a board's readings go to, and
the retained configs that make the board a device of Home Assistant's and
each sensor a device of its own, connected through it.

Topics, for a board named NODE, an installation id ID (its first 12 hex
digits: identity.py) and a sensor TYPE:PIN on line LINE:
  hygrolet/NODE/availability          "online", or "offline" (the last will), retained
  hygrolet/NODE/inventory             {"installation": ID, "configs": [each discovery
                                       topic published]}, retained: whose node it is,
                                       and what to remove once gone from the configuration
  hygrolet/NODE/dhtTYPE_PIN/state     {"temperature": .., "humidity": .., "time": .., "sensor": "TYPE:PIN",
                                       "name": the user's name for the sensor, when it has one}
  hygrolet/NODE/dhtTYPE_PIN/diagnostics
                                      {"last_attempt": "reading" or why none, "status": its
                                       name, "good_share": percent, "source": .., "power_cycles": ..},
                                      retained
  PREFIX/binary_sensor/hygrolet_ID_connectivity/config
  PREFIX/sensor/hygrolet_ID_gpioLINE_temperature/config, ..._humidity/config, ...
                                      discovery, retained
A sensor given as auto:PIN is auto_PIN in the state's and diagnostics'
topics. The unique ids carry the installation and the line, never the host
name nor the type: a renamed host, or a sensor's type corrected, keeps its
entities and their history.
"""
import re
import unicodedata
from typing import Dict, Iterator, List, NamedTuple, Optional, Tuple

from hygrolet_fleet import __version__, formats
from hygrolet_fleet.reader import expire_after
from hygrolet_fleet.sensors import Reading, Sensor
from hygrolet_fleet.state import Snapshot


class Entity(NamedTuple):
    key: str  # in the state's or the diagnostics' JSON, and the unique id's end
    name: str  # as Home Assistant writes its own, after the device's: "kitchen Dew point"; the entity id's end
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


def slug(text: str) -> str:
    """As Home Assistant makes an entity id of a name: Küche Temperature is
    kuche_temperature."""
    folded = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()
    return re.sub(r"[^a-z0-9]+", "_", folded.lower()).strip("_") or "unnamed"


def sensor_id(sensor: Sensor) -> str:
    # A sensor's type, once found, is not part of its name: auto_4.
    return "auto_%d" % sensor.line if sensor.auto else "dht%d_%d" % (sensor.type, sensor.line)


def availability_topic(node: str) -> str:
    return "hygrolet/%s/availability" % node


def inventory_topic(node: str) -> str:
    return "hygrolet/%s/inventory" % node


def state_topic(node: str, sensor: Sensor) -> str:
    return "hygrolet/%s/%s/state" % (node, sensor_id(sensor))


def diagnostics_topic(node: str, sensor: Sensor) -> str:
    return "hygrolet/%s/%s/diagnostics" % (node, sensor_id(sensor))


def board_id(installation: str) -> str:
    return "hygrolet_%s" % installation


def device_name(node: str, sensor: Sensor) -> str:
    # Unnamed, a sensor is told from another board's on the same line by its board.
    return sensor.name or "%s GPIO %d" % (node, sensor.line)


def available(node: str) -> Dict[str, object]:
    return {"availability_topic": availability_topic(node), "payload_available": "online",
            "payload_not_available": "offline"}


def board(prefix: str, node: str, installation: str) -> Tuple[str, Dict[str, object]]:
    """The board as a device, with one entity: whether it is connected."""
    unique_id = "%s_connectivity" % board_id(installation)
    config: Dict[str, object] = {
        "name": "Connectivity",
        "unique_id": unique_id,
        "default_entity_id": "binary_sensor.%s_connectivity" % slug(node),
        "origin": {"name": "hygrolet", "sw_version": __version__},
        "state_topic": availability_topic(node),
        "payload_on": "online",
        "payload_off": "offline",
        "device_class": "connectivity",
        "entity_category": "diagnostic",
        "device": {"identifiers": [board_id(installation)], "name": node, "manufacturer": "hygrolet",
                   "model": "hygrolet", "sw_version": __version__},
    }
    return "%s/binary_sensor/%s/config" % (prefix, unique_id), config


def discovery(prefix: str, node: str, installation: str, sensor: Sensor) -> Iterator[Tuple[str, Dict[str, object]]]:
    """Home Assistant's discovery config of each entity of a sensor. The
    sensor is a device, and Home Assistant puts the device's name before the
    entity's: "kitchen Temperature", sensor.kitchen_temperature, which
    default_entity_id says too, for the versions that read it. The
    diagnostics never expire: they say why the readings did."""
    device = device_name(node, sensor)
    line_id = "%s_gpio%d" % (board_id(installation), sensor.line)
    for entity in entities(sensor):
        unique_id = "%s_%s" % (line_id, entity.key)
        config: Dict[str, object] = {
            "name": entity.name,
            "unique_id": unique_id,
            "default_entity_id": "sensor.%s_%s" % (slug(device), slug(entity.name)),
            "origin": {"name": "hygrolet", "sw_version": __version__},
            "state_topic": (diagnostics_topic if entity.diagnostic else state_topic)(node, sensor),
            "value_template": "{{ value_json.%s }}" % entity.key,
            "device": {
                "identifiers": [line_id],
                "name": device,
                "manufacturer": "hygrolet",
                "model": "%s on GPIO %d" % ("DHT11 or DHT22" if sensor.auto else "DHT%d" % sensor.type, sensor.line),
                "sw_version": __version__,
                "via_device": board_id(installation),
            },
        }
        config.update(available(node))
        config.update(entity.extra)
        if entity.diagnostic:
            config["entity_category"] = "diagnostic"
        else:
            config["expire_after"] = expire_after(sensor)
        yield "%s/sensor/%s/config" % (prefix, unique_id), config


def configs(prefix: str, node: str, installation: str, sensors: List[Sensor]) -> List[Tuple[str, Dict[str, object]]]:
    """Every discovery config this installation publishes: the board's, then
    each sensor's."""
    return [board(prefix, node, installation)] + [
        found for sensor in sensors for found in discovery(prefix, node, installation, sensor)]


def earlier_topics(prefix: str, node: str, sensors: List[Sensor]) -> List[str]:
    """The discovery topics that hygrolet 0.1.0 published for these sensors,
    named after the host and the type: emptied when a board first publishes
    an inventory, so that an upgrade leaves no entity twice."""
    every = [TEMPERATURE, HUMIDITY, DEW_POINT, ABSOLUTE_HUMIDITY, LAST_ATTEMPT, GOOD_SHARE, SOURCE, POWER_CYCLES]
    return ["%s/sensor/%s_%s_%s/config" % (prefix, node, sensor_id(sensor), entity.key)
            for sensor in sensors for entity in every]


def state(reading: Reading) -> Dict[str, object]:
    return formats.as_dict(reading)


def diagnostics(sensor: Sensor, now: Snapshot, source: Optional[str]) -> Dict[str, object]:
    """What the diagnostic entities show: the last attempt in words (and the
    status's name for automations), the good share, the capture source and
    the power cycles; the type an auto sensor was found to be."""
    outcome = now.last
    found: Dict[str, object] = {"type": "DHT%d" % now.type} if sensor.auto and now.type else {}
    return dict(found, last_attempt=outcome.words if outcome else None, status=outcome.name if outcome else None,
                good_share=None if now.good_share is None else round(now.good_share, 1), source=source,
                power_cycles=now.power_cycles)
