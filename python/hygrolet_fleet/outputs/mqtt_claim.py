"""A board's claim on its node, through the retained inventory under it
(hygrolet/NODE/inventory): the installation that publishes there, and the
discovery topics it published.

At start the publisher subscribes to the inventory, and to the topics an
earlier version named after the host and the type, then sends a probe of its
own: the broker passes retained messages on as a subscription is made, so
once the probe is back, all the broker keeps there has come. Another
installation's inventory refuses this one; the topics published before and
no longer configured are the stale ones, to be emptied."""
import json
import threading
from typing import Any, Dict, List, Optional, Set

from hygrolet_fleet.errors import NodeTaken
from hygrolet_fleet.outputs.mqtt_discovery import earlier_topics, inventory_topic
from hygrolet_fleet.sensors import Sensor


class Claim:
    def __init__(self, prefix: str, node: str, installation: str, sensors: List[Sensor], configs: List[str],
                 client_id: str) -> None:
        self.prefix, self.node, self.installation, self.configs = prefix, node, installation, configs
        self.inventory_topic = inventory_topic(node)
        self.probe_topic = "hygrolet/%s/probe/%s" % (node, client_id)
        self.earlier = earlier_topics(prefix, node, sensors)
        self.earlier_kept: Set[str] = set()
        self.found: Optional[Dict[str, Any]] = None
        self.heard_all = threading.Event()

    def topics(self) -> List[str]:
        return [self.inventory_topic] + self.earlier + [self.probe_topic]

    def heard(self, topic: str, payload: bytes) -> bool:
        """Takes a message of the claim's topics; False for any other."""
        if topic not in self.topics():
            return False
        if self.heard_all.is_set():
            return True  # settled
        if topic == self.inventory_topic:
            try:
                found = json.loads(payload.decode("utf-8")) if payload else None
            except ValueError:
                found = None
            self.found = found if isinstance(found, dict) else None
        elif topic == self.probe_topic:
            self.heard_all.set()
        elif payload:
            self.earlier_kept.add(topic)
        return True

    def stale(self, where: str, host: str, port: int) -> List[str]:
        """The discovery topics to empty, once all was heard; NodeTaken when
        another installation's inventory is under the node. `where` names
        the broker to the user, `host` and `port` reach it."""
        found = self.found or {}
        owner = found.get("installation")
        if owner is not None and owner != self.installation:
            raise NodeTaken("another installation (%s) publishes under the node %s at %s: give this board a name "
                            "of its own, node = NAME in [mqtt] (or --node); or, if that installation is gone for "
                            "good, remove its claim: mosquitto_pub -h %s -p %d -r -n -t %s"
                            % (owner, self.node, where, host, port, self.inventory_topic))
        published = found.get("configs")
        before = [t for t in published if isinstance(t, str)] if isinstance(published, list) else []
        kept = {topic for topic in before if topic.startswith(self.prefix + "/")} | self.earlier_kept
        return sorted(kept - set(self.configs))

    def inventory(self) -> str:
        return json.dumps({"installation": self.installation, "configs": self.configs}, sort_keys=True)
