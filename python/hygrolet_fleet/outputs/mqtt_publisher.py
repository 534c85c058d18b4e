"""Readings to an MQTT broker, through paho (mqtt.py has the output's
options, mqtt_settings.py how it reaches the broker, mqtt_discovery.py the
topics and Home Assistant's configs).

Readings wait in a bounded queue, which a thread of the publisher's own
sends in order, each as one message that paho resends until the broker has
it: the loop hands a reading over and goes on, broker or none. When the
queue is full the oldest is dropped and counted. After each measurement the
sensor's diagnostics go out too, retained; only the latest of each sensor's
waits to be sent. Home Assistant's birth message ("online" on its birth
topic) brings the discovery configs again. Connecting, losing the broker and
connecting again are each a line on stderr.

At start the node is claimed (mqtt_claim.py), and the discovery topics that
are no longer configured are emptied: Home Assistant removes their entities.
"""
import json
import os
import ssl
import threading
import time
from collections import deque
from typing import Any, Deque, Dict, List, Optional, Tuple

import paho.mqtt.client as paho

from hygrolet_fleet.errors import BrokerError, BrokerRefused, FileError, NodeTaken
from hygrolet_fleet.messages import say
from hygrolet_fleet.outputs.mqtt_claim import Claim
from hygrolet_fleet.outputs.mqtt_discovery import (availability_topic, configs, diagnostics_topic, entities, state,
                                                   state_topic)
from hygrolet_fleet.outputs.mqtt_settings import PASSWORD_VARIABLE, Settings, check_settings, read_password
from hygrolet_fleet.sensors import Reading, Sensor

CONNECT_TIMEOUT_S = 10.0
# MQTT 3.1.1's CONNACK codes for a bad user name or password, and for a
# client not authorised.
REFUSED_CREDENTIALS = (4, 5)
PUBLISH_TIMEOUT_S = 5.0
# How often a wait for a message looks at the connection.
PUBLISH_POLL_S = 0.05
QOS = 1
# One message in flight at a time; a reading in flight is never published
# again. paho's own queue holds at most the availability, the inventory, the
# subscriptions and the claim's probe, each discovery config twice over (Home
# Assistant may restart while they wait) and each sensor's diagnostics, the
# reading, and the offline at exit.
INFLIGHT = 1


# The messages of a connection's start, and of its end.
STARTING_MESSAGES = 8


def queued_most(sensors: List[Sensor]) -> int:
    # Each config three times: a broker that drops us twice while they wait.
    return STARTING_MESSAGES + 3 + sum(3 * len(entities(sensor)) + 1 for sensor in sensors)


# Lost connections this soon after connecting, this many times: another
# client is taking the id over.
TAKEOVER_WINDOW_S, TAKEOVER_COUNT = 10.0, 3
# paho's first attempt to reconnect comes this long after a loss, each next
# one twice as long after the one before, at most a minute: a broker back
# from a restart is found at once, and one gone for hours is still found
# within a minute of its return.
RECONNECT_FIRST_S, RECONNECT_MOST_S = 1, 60


def new_client(client_id: str) -> paho.Client:
    # paho-mqtt 2 asks which callback signatures to use; 1.x has only these.
    if hasattr(paho, "CallbackAPIVersion"):
        return paho.Client(paho.CallbackAPIVersion.VERSION1, client_id=client_id, clean_session=True)
    return paho.Client(client_id=client_id, clean_session=True)


def settled(info: Any) -> None:
    """Waits for a message to reach the broker, if paho took it at all: paho
    1.6 and later raise for one it refused (its queue full, or no
    connection)."""
    if info.rc == paho.MQTT_ERR_SUCCESS:
        info.wait_for_publish(PUBLISH_TIMEOUT_S)


def disconnect_reason(rc: int) -> str:
    reason: str = paho.error_string(rc).rstrip(".")
    return reason[:1].lower() + reason[1:]


class Publisher:
    """`node` names the topics; `installation` is this installation's id as
    unique ids carry it."""

    def __init__(self, settings: Settings, sensors: List[Sensor], node: str, installation: str) -> None:
        self.address = check_settings(settings)
        self.node = node
        self.installation = installation
        self.prefix = settings.prefix
        self.birth_topic = settings.birth_topic
        self.sensors = sensors
        self.configs = configs(self.prefix, node, installation, sensors)
        # The readings to send, and what goes with them, behind one lock: the
        # loop adds, the sender sends.
        self.lock = threading.Lock()
        self.queue: Deque[Reading] = deque()
        self.queue_size = settings.queue
        self.dropped = 0
        self.inflight: Optional[Any] = None  # the message of the queue's first reading
        # By sensor's line: the latest diagnostics not yet sent, and the
        # message of the last sent until the broker has it.
        self.diagnosis: Dict[int, Tuple[Sensor, str]] = {}
        self.diagnosis_inflight: Dict[int, Any] = {}
        self.connected = threading.Event()
        self.woken = threading.Event()
        self.stopping = threading.Event()
        self.refused: Optional[str] = None
        self.refused_for_credentials = False
        self.connected_at = 0.0
        self.ever_connected = False
        self.quick_losses = 0
        self.takeover_said = False
        self.sender: Optional[threading.Thread] = None

        # Unique to the process: two publishers never take each other's place.
        self.client_id = "hygrolet-%s-%d-%s" % (node, os.getpid(), os.urandom(3).hex())
        self.claim = Claim(self.prefix, node, installation, sensors, [topic for topic, _ in self.configs],
                           self.client_id)
        self.client = new_client(self.client_id)
        self.client.max_inflight_messages_set(INFLIGHT)
        self.client.max_queued_messages_set(queued_most(sensors))
        password = read_password(settings)
        # Said when the broker refuses: a user with no password is the
        # commonest way to be refused by hand, where the service's file is not read.
        self.no_password = bool(settings.username) and password is None
        if settings.username:
            self.client.username_pw_set(settings.username, password)
        if settings.cafile and not os.access(settings.cafile, os.R_OK):
            raise FileError("cannot read --cafile %s" % settings.cafile)
        # A CA file means TLS (check_settings refuses mqtt:// with one): never the password in the clear.
        if self.address.tls:
            try:
                self.client.tls_set(ca_certs=settings.cafile)
            except OSError as error:  # ssl.SSLError too: a CA file that is not PEM
                raise FileError("cannot set up TLS%s: %s"
                                % (" with --cafile %s" % settings.cafile if settings.cafile else "", error))
        self.client.will_set(availability_topic(node), "offline", qos=QOS, retain=True)
        self.client.reconnect_delay_set(min_delay=RECONNECT_FIRST_S, max_delay=RECONNECT_MOST_S)
        self.client.on_connect = self.on_connect
        self.client.on_disconnect = self.on_disconnect
        self.client.on_message = self.on_message

    def publish_discovery(self, client: paho.Client) -> None:
        for topic, config in self.configs:
            client.publish(topic, json.dumps(config, sort_keys=True), qos=QOS, retain=True)

    def on_connect(self, client: paho.Client, userdata: Any, flags: Any, rc: int) -> None:
        if rc != 0:
            self.refused = paho.connack_string(rc)
            self.refused_for_credentials = rc in REFUSED_CREDENTIALS
            self.woken.set()
            return
        self.connected_at = time.monotonic()
        if self.ever_connected:
            say("reconnected to %s" % (self.address,))
            client.publish(availability_topic(self.node), "online", qos=QOS, retain=True)
            self.publish_discovery(client)
        else:
            client.subscribe([(topic, 0) for topic in self.claim.topics()])
            client.publish(self.claim.probe_topic, "", qos=0)
        self.ever_connected = True
        client.subscribe(self.birth_topic, qos=QOS)
        self.connected.set()
        self.woken.set()  # send what waited while the broker was away

    def on_message(self, client: paho.Client, userdata: Any, message: Any) -> None:
        if self.claim.heard(message.topic, message.payload):
            return
        if message.topic == self.birth_topic and message.payload == b"online":
            # Home Assistant has started: it asks for the configs again.
            self.publish_discovery(client)

    def on_disconnect(self, client: paho.Client, userdata: Any, rc: int) -> None:
        # Our own disconnect is 0; a broker that refused us was never connected.
        if rc != 0 and self.connected.is_set():
            say("lost the broker %s (%s); reconnecting in %d s" % (self.address, disconnect_reason(rc),
                                                                  RECONNECT_FIRST_S))
        self.connected.clear()
        if rc != 0 and time.monotonic() - self.connected_at < TAKEOVER_WINDOW_S:
            self.quick_losses += 1
            if self.quick_losses >= TAKEOVER_COUNT and not self.takeover_said:
                self.takeover_said = True
                say("the broker at %s keeps dropping the connection soon after it is made: is another "
                    "client using the id %s?" % (self.address, self.client_id))

    def connect(self) -> None:
        """Connects, and raises BrokerError when the broker refuses or cannot
        be reached in time."""
        try:
            self.client.connect(self.address.host, self.address.port)
        except OSError as error:  # ssl.SSLError too
            raise BrokerError(self.unreachable(error))
        self.client.loop_start()
        self.woken.wait(CONNECT_TIMEOUT_S)
        if self.refused:
            self.close()
            raise BrokerRefused("the broker at %s refused the connection: %s" % (self.address, self.refusal()))
        if not self.connected.is_set():
            self.close()
            raise BrokerError("the broker at %s did not answer the connection within %d s: is %s an MQTT "
                              "broker's port%s?" % (self.address, CONNECT_TIMEOUT_S, self.address.port,
                                                    ", and does it take TLS" if self.address.tls else ""))

    def stale(self) -> List[str]:
        """The node claimed (NodeTaken when another installation has it), and
        the discovery topics published before that are no longer this
        one's."""
        if not self.claim.heard_all.wait(CONNECT_TIMEOUT_S):
            self.close()
            raise BrokerError("the broker at %s did not pass on this client's own message within %d s"
                              % (self.address, CONNECT_TIMEOUT_S))
        try:
            return self.claim.stale(str(self.address), self.address.host, self.address.port)
        except NodeTaken:
            self.close()
            raise

    def start(self) -> None:
        """Connects, claims the node, removes what is no longer configured and
        publishes the rest; then the sender sends."""
        self.connect()
        stale = self.stale()
        self.client.unsubscribe(self.claim.topics())
        settled(self.client.publish(self.claim.inventory_topic, self.claim.inventory(), qos=QOS, retain=True))
        for topic in stale:
            settled(self.client.publish(topic, "", qos=QOS, retain=True))
        if stale:
            say("removed %d entities no longer configured from Home Assistant" % len(stale))
        self.client.publish(availability_topic(self.node), "online", qos=QOS, retain=True)
        self.publish_discovery(self.client)
        # One line, so that the journal shows what goes where.
        say("connected to %s: publishing %s under hygrolet/%s, discovery under %s/"
            % (self.address, ", ".join(s.described for s in self.sensors), self.node, self.prefix))
        self.sender = threading.Thread(target=self.send, name="hygrolet-mqtt", daemon=True)
        self.sender.start()

    def remove(self) -> List[str]:
        """Empties every retained config this installation published, and its
        inventory: Home Assistant removes the entities. The topics emptied."""
        self.connect()
        stale = self.stale() + [topic for topic, _ in self.configs]
        for topic in stale + [self.claim.inventory_topic]:
            settled(self.client.publish(topic, "", qos=QOS, retain=True))
        return stale

    def unreachable(self, error: OSError) -> str:
        """Why the broker could not be reached, and what to check."""
        if self.address.tls and isinstance(error, (ssl.SSLError, ConnectionResetError, ConnectionAbortedError)):
            return ("the broker at %s broke off the TLS handshake (%s): does port %d take TLS? mqtts:// and "
                    "--cafile speak TLS; a plain MQTT port takes mqtt://" % (self.address, error, self.address.port))
        return "cannot reach the broker at %s: %s" % (self.address, error)

    def refusal(self) -> str:
        """Why the broker refused, and what to check: the credentials, and,
        when no password was sent, where one goes."""
        reason = (self.refused or "no answer").rstrip(".")
        if self.no_password:
            return ("%s; no password was sent: give --password-file FILE or %s (the service reads "
                    "/etc/hygrolet/mqtt-password, which it alone may)" % (reason, PASSWORD_VARIABLE))
        if self.refused_for_credentials:
            return "%s: check --username and the password the broker has for it" % reason
        return reason

    def add(self, reading: Reading) -> None:
        """Queues a reading; when the queue is full the oldest not in flight is
        dropped (the new one, if only the one in flight waits)."""
        with self.lock:
            if len(self.queue) >= self.queue_size:
                self.dropped += 1
                keep = 0 if self.inflight is None else 1  # a message in flight goes out anyway
                if len(self.queue) <= keep:
                    return
                del self.queue[keep]
            self.queue.append(reading)
        self.woken.set()

    def diagnose(self, sensor: Sensor, payload: Dict[str, object]) -> None:
        """Keeps a sensor's latest diagnostics, for the sender."""
        with self.lock:
            self.diagnosis[sensor.line] = (sensor, json.dumps(payload, sort_keys=True))
        self.woken.set()

    def send(self) -> None:
        """The sender: whenever woken, what waits goes out."""
        while not self.stopping.is_set():
            self.woken.wait()
            self.woken.clear()
            self.flush()

    def flush_diagnostics(self) -> None:
        """The latest diagnostics of each sensor whose last have reached the
        broker; the others wait for the next flush."""
        with self.lock:
            waiting = list(self.diagnosis.items())
        for line, (sensor, payload) in waiting:
            sent = self.diagnosis_inflight.get(line)
            if sent is not None and not sent.is_published() or not self.connected.is_set():
                continue
            info = self.client.publish(diagnostics_topic(self.node, sensor), payload, qos=QOS, retain=True)
            if info.rc == paho.MQTT_ERR_SUCCESS:
                self.diagnosis_inflight[line] = info
                with self.lock:
                    if self.diagnosis.get(line) == (sensor, payload):
                        del self.diagnosis[line]

    def flush(self) -> None:
        """Sends waiting readings in order, each as one message, the next once
        the broker has the one before; paho resends a message in flight. Then
        the diagnostics. Returns as soon as the broker is away."""
        self.flush_diagnostics()
        while True:
            with self.lock:
                if not self.queue:
                    return
                reading = self.queue[0]
            if self.inflight is None:
                if not self.connected.is_set():
                    return
                payload = json.dumps(state(reading), sort_keys=True)
                info = self.client.publish(state_topic(self.node, reading.sensor), payload, qos=QOS)
                # A connection lost just now: paho keeps the QoS 1 message
                # and sends it once reconnected, so it is in flight, never to
                # be published again.
                if info.rc not in (paho.MQTT_ERR_SUCCESS, paho.MQTT_ERR_NO_CONN):
                    return
                self.inflight = info
            if not self.delivered(self.inflight, while_away=False):
                return
            with self.lock:
                self.inflight = None
                self.queue.popleft()
            self.flush_diagnostics()

    def delivered(self, info: Any, while_away: bool) -> bool:
        """Whether the broker has the message, waiting up to PUBLISH_TIMEOUT_S
        for it; while the broker is away, only if `while_away`."""
        deadline = time.monotonic() + PUBLISH_TIMEOUT_S
        while not info.is_published():
            if (not while_away and not self.connected.is_set()) or time.monotonic() >= deadline:
                return False
            # paho raises in wait_for_publish for a message it kept without a
            # connection; both end early once the broker has it.
            if info.rc == paho.MQTT_ERR_SUCCESS:
                info.wait_for_publish(PUBLISH_POLL_S)
            else:
                time.sleep(PUBLISH_POLL_S)
        return True

    def stop(self, drain: bool) -> Optional[str]:
        """Stops the sender, sends what it can of what waits (with `drain`,
        the whole queue, if the broker is there within the connect timeout;
        else the reading in flight), says offline and disconnects. What was
        not delivered, if anything."""
        self.stopping.set()
        self.woken.set()
        if self.sender is not None:
            self.sender.join()
        if drain and self.queue and self.connected.wait(CONNECT_TIMEOUT_S):
            self.flush()
        if self.inflight is not None and self.delivered(self.inflight, while_away=True):
            self.inflight = None
            self.queue.popleft()
        for sent in self.diagnosis_inflight.values():
            sent.wait_for_publish(PUBLISH_TIMEOUT_S)
        self.flush_diagnostics()
        for sent in self.diagnosis_inflight.values():
            sent.wait_for_publish(PUBLISH_TIMEOUT_S)
        lost = len(self.queue) + self.dropped
        self.close()
        if not lost:
            return None
        return "%d readings not delivered to the broker at %s (%d dropped while it was away, %d still " \
               "waiting)" % (lost, self.address, self.dropped, len(self.queue))

    def close(self) -> None:
        # A clean exit sends no last will: say so ourselves.
        if self.connected.is_set():
            settled(self.client.publish(availability_topic(self.node), "offline", qos=QOS, retain=True))
        self.client.disconnect()
        self.client.loop_stop()
