"""Readings to an MQTT broker: the publisher (mqtt_settings.py has how it
reaches the broker, mqtt_discovery.py the topics and Home Assistant's
configs).

Readings taken while the broker is away wait in a bounded queue and go out
in order once it is back, each as one message that paho resends until the
broker has it; when the queue is full the oldest is dropped and counted.
After each measurement the sensor's diagnostics go out too, retained; only
the latest of each sensor's waits to be sent, replacing one not yet sent.
Readings that delta-* or publish-every hold back are not queued at all.
Home Assistant's birth message ("online" on PREFIX/status) brings the
discovery configs again. Connecting, losing the broker and connecting again
are each a line on stderr.

run() takes explicit Settings and raises SettingsError, FileError or
BrokerError; the command turns them into its messages and exit statuses.
"""
import json
import os
import signal
import ssl
import threading
import time
from collections import deque
from typing import Any, Deque, Dict, List, Optional, Tuple

import hygrolet
import paho.mqtt.client as paho

from hygrolet_fleet.errors import BrokerError, FileError
from hygrolet_fleet.health import Health, describe
from hygrolet_fleet.loop import readings
from hygrolet_fleet.messages import say
from hygrolet_fleet.mqtt_discovery import (availability_topic, diagnostics, diagnostics_topic, discovery, entities,
                                           node_name, state, state_topic)
from hygrolet_fleet.mqtt_settings import (PASSWORD_VARIABLE, Settings, SettingsError, broker_address,
                                          check_settings, read_password)
from hygrolet_fleet.sensors import Reading, Sensor
from hygrolet_fleet.tally import Tally
from hygrolet_fleet.throttle import Throttle

# The publisher's names, and those of the settings and discovery that the
# command and the tests take from here.
__all__ = ["BrokerError", "PASSWORD_VARIABLE", "Publisher", "Settings", "SettingsError", "broker_address",
           "check_settings", "discovery", "read_password", "run", "state"]

CONNECT_TIMEOUT_S = 10.0
# MQTT 3.1.1's CONNACK codes for a bad user name or password, and for a
# client not authorised.
REFUSED_CREDENTIALS = (4, 5)
PUBLISH_TIMEOUT_S = 5.0
# How often a wait for a message looks at the connection.
PUBLISH_POLL_S = 0.05
QOS = 1
# One message in flight at a time; a reading in flight is never published
# again. paho's own queue holds at most the availability, the subscription,
# each sensor's discovery configs twice over (Home Assistant may restart
# while they wait) and its diagnostics, the reading, and the offline at exit.
INFLIGHT = 1


def queued_most(sensors: List[Sensor]) -> int:
    # And one more set of configs: a broker that drops us twice while they wait.
    return 3 + sum(3 * len(entities(sensor)) + 1 for sensor in sensors)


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
    def __init__(self, settings: Settings, sensors: List[Sensor]) -> None:
        self.address = check_settings(settings)
        self.node = settings.node or node_name()
        self.prefix = settings.prefix
        self.sensors = sensors
        self.queue: Deque[Reading] = deque()
        self.queue_size = settings.queue
        self.dropped = 0
        self.inflight: Optional[Any] = None  # the message of the queue's first reading
        # By sensor: the latest diagnostics not yet sent, and the message of
        # the last sent until the broker has it. Only the latest matters.
        self.diagnosis: Dict[str, Tuple[Sensor, str]] = {}
        self.diagnosis_inflight: Dict[str, Any] = {}
        self.connected = threading.Event()
        self.woken = threading.Event()
        self.refused: Optional[str] = None
        self.refused_for_credentials = False
        self.connected_at = 0.0
        self.ever_connected = False
        self.quick_losses = 0
        self.takeover_said = False

        # Unique to the process: two publishers never take each other's place.
        self.client_id = "hygrolet-%s-%d-%s" % (self.node, os.getpid(), os.urandom(3).hex())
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
        self.client.will_set(availability_topic(self.node), "offline", qos=QOS, retain=True)
        self.client.reconnect_delay_set(min_delay=RECONNECT_FIRST_S, max_delay=RECONNECT_MOST_S)
        self.client.on_connect = self.on_connect
        self.client.on_disconnect = self.on_disconnect
        self.client.on_message = self.on_message

    def publish_discovery(self, client: paho.Client) -> None:
        for sensor in self.sensors:
            for topic, config in discovery(self.prefix, self.node, sensor):
                client.publish(topic, json.dumps(config, sort_keys=True), qos=QOS, retain=True)

    def remove(self) -> None:
        """Removes the entities from Home Assistant: an empty retained config."""
        for sensor in self.sensors:
            for topic, _ in discovery(self.prefix, self.node, sensor):
                settled(self.client.publish(topic, "", qos=QOS, retain=True))

    def on_connect(self, client: paho.Client, userdata: Any, flags: Any, rc: int) -> None:
        if rc != 0:
            self.refused = paho.connack_string(rc)
            self.refused_for_credentials = rc in REFUSED_CREDENTIALS
            self.woken.set()
            return
        self.connected_at = time.monotonic()
        if self.ever_connected:
            say("reconnected to %s" % (self.address,))
        else:
            # One line, so that the journal shows what goes where.
            say("connected to %s: publishing %s under hygrolet/%s, discovery under %s/"
                % (self.address, ", ".join(describe(s) for s in self.sensors), self.node, self.prefix))
        self.ever_connected = True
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

    def start(self) -> None:
        try:
            self.client.connect(self.address.host, self.address.port)
        except OSError as error:  # ssl.SSLError too
            raise BrokerError(self.unreachable(error))
        self.client.loop_start()
        self.woken.wait(CONNECT_TIMEOUT_S)
        if self.refused:
            self.stop()
            raise BrokerError("the broker at %s refused the connection: %s" % (self.address, self.refusal()))
        if not self.connected.is_set():
            self.stop()
            raise BrokerError("the broker at %s did not answer the connection within %d s: is %s an MQTT "
                              "broker's port%s?" % (self.address, CONNECT_TIMEOUT_S, self.address.port,
                                                    ", and does it take TLS" if self.address.tls else ""))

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

    def stop(self) -> None:
        # A clean exit sends no last will: say so ourselves.
        if self.connected.is_set():
            settled(self.client.publish(availability_topic(self.node), "offline", qos=QOS, retain=True))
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
        return "%d readings not delivered to the broker at %s (%d dropped while it was away, %d still " \
               "waiting)" % (lost, self.address, self.dropped, self.undelivered())

    def diagnose(self, sensor: Sensor, payload: Dict[str, object]) -> None:
        """Keeps a sensor's latest diagnostics, to be sent by flush."""
        self.diagnosis[sensor.name] = (sensor, json.dumps(payload, sort_keys=True))

    def flush_diagnostics(self) -> None:
        """The latest diagnostics of each sensor whose last have reached the
        broker; the others wait for the next flush."""
        for name, (sensor, payload) in list(self.diagnosis.items()):
            sent = self.diagnosis_inflight.get(name)
            if sent is not None and not sent.is_published() or not self.connected.is_set():
                continue
            info = self.client.publish(diagnostics_topic(self.node, sensor), payload, qos=QOS, retain=True)
            if info.rc == paho.MQTT_ERR_SUCCESS:
                self.diagnosis_inflight[name] = info
                del self.diagnosis[name]

    def flush(self) -> None:
        """Sends waiting readings in order, each as one message, the next once
        the broker has the one before; paho resends a message in flight. Then
        the diagnostics. Returns as soon as the broker is away: the readings
        wait, and the reading pace goes on."""
        self.flush_diagnostics()
        while self.queue:
            if self.inflight is None:
                if not self.connected.is_set():
                    return
                reading = self.queue[0]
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
            self.inflight = None
            self.queue.popleft()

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

    def settle(self) -> None:
        """Waits for the message in flight, if any, to be acknowledged: a
        signal that cut flush short may have come after the broker had it,
        and a broker away may be back within the wait."""
        if self.inflight is not None and self.delivered(self.inflight, while_away=True):
            self.inflight = None
            self.queue.popleft()

    def settle_diagnostics(self) -> None:
        """The last diagnostics out, as far as the broker takes them in time."""
        for sent in self.diagnosis_inflight.values():
            sent.wait_for_publish(PUBLISH_TIMEOUT_S)
        self.flush_diagnostics()
        for sent in self.diagnosis_inflight.values():
            sent.wait_for_publish(PUBLISH_TIMEOUT_S)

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
        remove: bool = False, health: Optional[Health] = None) -> None:
    """Publishes the sensors' readings until `count` measurements have been
    taken (never, if None) or SIGTERM, telling `health` of each; with
    `remove`, removes their entities from Home Assistant instead. Raises
    SettingsError or FileError before anything is sent, BrokerError when the
    broker refuses or cannot be reached, or readings were not delivered;
    LineError from a reading. Ctrl-C ends it too: KeyboardInterrupt, once
    what was sent has settled."""
    publisher = Publisher(settings, sensors)
    publisher.start()
    if remove:
        publisher.remove()
        publisher.stop()
        return
    refused = None
    interrupted = False
    tally = Tally(sensors)
    throttle = Throttle()
    previous = signal.signal(signal.SIGTERM, on_sigterm)
    try:
        # Between readings the publisher waits, and sends what waited as soon
        # as the broker is back.
        for sensor, reading in readings(sensors, sleep=publisher.wait, count=count, reject_jumps=reject_jumps,
                                        listeners=[tally] + ([health] if health else [])):
            if reading is not None and throttle.due(reading):
                publisher.add(reading)
            publisher.diagnose(sensor, diagnostics(sensor, tally, hygrolet.source(sensor.pin)))
            publisher.flush()
            if publisher.refused:
                refused = "the broker refused the connection: %s" % publisher.refusal()
                break
        else:
            if publisher.queue and publisher.connected.wait(CONNECT_TIMEOUT_S):
                publisher.flush()
    except Stopped:
        pass
    except KeyboardInterrupt:
        interrupted = True
    finally:
        signal.signal(signal.SIGTERM, previous)
        publisher.settle()
        publisher.settle_diagnostics()
        lost = publisher.lost()
        publisher.stop()
    problems = [problem for problem in (refused, lost) if problem]
    if interrupted:
        # Ctrl-C is the user's; what it cost is still said.
        if problems:
            say("; ".join(problems))
        raise KeyboardInterrupt
    if problems:
        raise BrokerError("; ".join(problems))
