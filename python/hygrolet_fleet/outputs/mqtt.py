"""Readings to an MQTT broker, with Home Assistant's discovery: `hygrolet
mqtt`, and `hygrolet run` with a [mqtt] broker. The publisher is
mqtt_publisher.py, imported only when it runs: it needs paho-mqtt."""
import argparse
from typing import TYPE_CHECKING, List, Optional

import hygrolet

from hygrolet_fleet.errors import BrokerError, UsageError
from hygrolet_fleet.identity import installation_id, node_name, short
from hygrolet_fleet.messages import say
from hygrolet_fleet.option import RUN, Option
from hygrolet_fleet.outputs.mqtt_discovery import diagnostics
from hygrolet_fleet.outputs.mqtt_settings import Settings, check_settings
from hygrolet_fleet.outputs.output import Output, Package
from hygrolet_fleet.sensors import Reading, Sensor
from hygrolet_fleet.state import SensorState
from hygrolet_fleet.values import text, whole

if TYPE_CHECKING:
    from hygrolet_fleet.outputs.mqtt_publisher import Publisher

COMMAND = "mqtt"
ABOUT = "readings to an MQTT broker, with Home Assistant discovery"
SECTION = "mqtt"
NEEDS = Package("paho", "paho-mqtt", "python3-paho-mqtt", "mqtt")
BOTH = (COMMAND, RUN)
DEFAULTS = Settings(broker="")
OPTIONS = (
    Option("--broker", BOTH, "mqtt://HOST[:PORT], or mqtts://HOST[:PORT] for TLS", text, None, SECTION, "URL"),
    Option("--username", BOTH, "the user the broker knows this board as (its password: --password-file)", text,
           None, SECTION, "USER"),
    Option("--password-file", BOTH, "file holding the password (else HYGROLET_MQTT_PASSWORD)", text, None,
           SECTION, "FILE"),
    Option("--tls", BOTH, "connect with TLS (port 8883 unless given)", switch=True, default=False),
    Option("--cafile", BOTH, "certificate authorities to trust; implies --tls", text, None, SECTION, "FILE"),
    Option("--prefix", BOTH, "discovery prefix (default: %s)" % DEFAULTS.prefix, text, DEFAULTS.prefix, SECTION),
    Option("--birth-topic", BOTH, "where Home Assistant says it has started, to be sent the discovery again "
           "(default: %s)" % DEFAULTS.birth_topic, text, DEFAULTS.birth_topic, SECTION, "TOPIC"),
    Option("--node", BOTH, "this board's name in topics, letters, digits, _ and - (default: the host name)", text,
           None, SECTION),
    Option("--queue", BOTH, "readings kept while the broker is away (default: %d)" % DEFAULTS.queue,
           whole(1, 1000000), DEFAULTS.queue, SECTION, "N"),
    Option("--remove", (COMMAND,), "remove this board's entities from Home Assistant, then exit", switch=True,
           default=False),
)


def wanted(args: argparse.Namespace) -> bool:
    return "broker" in args.given


def settings(args: argparse.Namespace) -> Settings:
    """The publisher's settings, checked; reads no file."""
    if args.broker is None:
        raise UsageError("no broker: give --broker mqtt://HOST, or broker in the [mqtt] of %s" % args.config_path)
    chosen = Settings(broker=args.broker, username=args.username, password_file=args.password_file, tls=args.tls,
                      cafile=args.cafile, prefix=args.prefix, birth_topic=args.birth_topic, node=args.node,
                      queue=args.queue)
    check_settings(chosen)
    return chosen


def make(args: argparse.Namespace, sensors: List[Sensor]) -> Output:
    return Mqtt(publisher(args, sensors))


def publisher(args: argparse.Namespace, sensors: List[Sensor]) -> "Publisher":
    chosen = settings(args)
    from hygrolet_fleet.outputs.mqtt_publisher import Publisher
    return Publisher(chosen, sensors, chosen.node or node_name(), short(installation_id()))


def remove(args: argparse.Namespace, sensors: List[Sensor]) -> None:
    """Removes this board's entities from Home Assistant, and says which."""
    made = publisher(args, sensors)
    removed = made.remove()
    made.close()
    # Each by its unique id, the topic's level before config.
    say("removed %d entities from Home Assistant: %s"
        % (len(removed), ", ".join(topic.split("/")[-2] for topic in removed) or "none"))


class Mqtt(Output):
    def __init__(self, publisher: "Publisher") -> None:
        self.publisher = publisher

    def start(self, states: List[SensorState]) -> None:
        self.publisher.start()

    def measured(self, state: SensorState, reading: Optional[Reading]) -> None:
        publisher = self.publisher
        if publisher.refused:
            raise BrokerError("the broker refused the connection: %s" % publisher.refusal())
        if reading is not None:
            publisher.add(reading)
        publisher.diagnose(state.sensor, diagnostics(state.sensor, state.snapshot(),
                                                     hygrolet.source(state.sensor.line)))

    def stop(self) -> None:
        lost = self.publisher.stop(drain=True)
        if lost:
            raise BrokerError(lost)
