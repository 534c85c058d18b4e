"""hygrolet mqtt against a real Mosquitto broker, reading the simulated board."""
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

from urllib.request import urlopen

from broker import Broker, Subscriber, free_port
from hygrolet_fleet import __version__
from hygrolet_fleet.outputs import mqtt_discovery, mqtt_publisher, mqtt_settings
from hygrolet_fleet.sensor_settings import parse_settings
from hygrolet_fleet.sensors import Reading, parse_sensor

NODE = "testpi"
STATE = "hygrolet/%s/dht22_4/state" % NODE
DIAGNOSTICS = "hygrolet/%s/dht22_4/diagnostics" % NODE
AVAILABILITY = "hygrolet/%s/availability" % NODE
INVENTORY = "hygrolet/%s/inventory" % NODE
# This installation's id, kept where the tests' publishers look for it.
INSTALLATION = "0123456789abcdef0123456789abcdef"
BOARD = "hygrolet_0123456789ab"


def state_dir(installation):
    folder = tempfile.mkdtemp(prefix="hygrolet-state-")
    with open(os.path.join(folder, "installation-id"), "w") as f:
        f.write(installation + "\n")
    return folder


STATE_DIR = state_dir(INSTALLATION)


def config_topic(key, component="sensor"):
    return "homeassistant/%s/%s_gpio4_%s/config" % (component, BOARD, key)


def publisher(broker, *extra, sensor="22:4", address="127.0.0.1:%d", env=None):
    # At the sensor's own pace, not a reading a minute: these are about delivery.
    return subprocess.Popen(
        [sys.executable, "-m", "hygrolet_fleet", "mqtt"] + ([sensor] if sensor else []) +
        ["--broker", address % broker.port, "--node", NODE, "--every", "0"] + list(extra),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
        env=dict(os.environ if env is None else env, HYGROLET_STATE_DIR=STATE_DIR))


class Mqtt(unittest.TestCase):
    def setUp(self):
        self.broker = Broker()
        self.broker.start()
        self.subscriber = Subscriber(self.broker)
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.communicate()
        self.subscriber.close()
        self.broker.close()

    def run_publisher(self, *extra, **options):
        process = publisher(self.broker, *extra, **options)
        self.processes.append(process)
        return process

    def test_discovery_and_state(self):
        process = self.run_publisher("--count", "2", sensor="22:4=kitchen", address="mqtt://127.0.0.1:%d")
        out, err = process.communicate(timeout=60)
        self.assertEqual(0, process.returncode, err)
        # Our own disconnect at the end is no loss.
        self.assertEqual("hygrolet: connected to 127.0.0.1:%d: publishing kitchen (22:4) under hygrolet/%s, "
                         "discovery under homeassistant/\n" % (self.broker.port, NODE), err)
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) == 2))

        # What the broker keeps for whoever subscribes later, Home Assistant
        # after a restart say.
        late = Subscriber(self.broker, late=True)
        self.assertTrue(late.wait_for(lambda m: any(t == DIAGNOSTICS for t, _, _ in m)
                                      and sum(t.endswith("/config") for t, _, _ in m) == 6))
        late.close()
        configs = {t: (json.loads(p), retained) for t, p, retained in late.messages
                   if t.endswith("/config")}
        for quantity, device_class, unit in (("temperature", "temperature", "\u00b0C"),
                                             ("humidity", "humidity", "%")):
            config, retained = configs[config_topic(quantity)]
            self.assertTrue(retained)
            self.assertEqual(device_class, config["device_class"])
            self.assertEqual(unit, config["unit_of_measurement"])
            self.assertEqual("measurement", config["state_class"])
            # The installation and the line, not the host nor the type.
            self.assertEqual("%s_gpio4_%s" % (BOARD, quantity), config["unique_id"])
            self.assertEqual(STATE, config["state_topic"])
            self.assertEqual(AVAILABILITY, config["availability_topic"])
            # The sensor is a device, connected through the board's, and
            # Home Assistant names the entity after it, as it writes its
            # own: "kitchen Temperature", sensor.kitchen_temperature.
            self.assertEqual((["%s_gpio4" % BOARD], BOARD),
                             (config["device"]["identifiers"], config["device"]["via_device"]))
            self.assertEqual(("kitchen", quantity.capitalize()), (config["device"]["name"], config["name"]))
            self.assertEqual("sensor.kitchen_%s" % quantity, config["default_entity_id"])
            self.assertNotIn("object_id", config)
            # A dead sensor shown unavailable after three intervals and an
            # interval's four attempts, each as long as a confirmed reading.
            self.assertEqual(36, config["expire_after"])
            self.assertEqual("hygrolet", config["origin"]["name"])
            self.assertEqual(__version__, config["origin"]["sw_version"])
            self.assertEqual(__version__, config["device"]["sw_version"])
        # Why the readings came or did not, in entities of their own that
        # never expire: the last attempt, the good share, the source.
        for key, name in (("last_attempt", "Last attempt"), ("good_share", "Good readings last hour"),
                          ("source", "Capture source")):
            config, _ = configs[config_topic(key)]
            self.assertEqual((name, "diagnostic", DIAGNOSTICS, "{{ value_json.%s }}" % key),
                             (config["name"], config["entity_category"], config["state_topic"],
                              config["value_template"]))
            self.assertNotIn("expire_after", config)
        # The board, a device of its own, connected while it publishes.
        board, _ = configs["homeassistant/binary_sensor/%s_connectivity/config" % BOARD]
        self.assertEqual(([BOARD], NODE, AVAILABILITY, "binary_sensor.testpi_connectivity"),
                         (board["device"]["identifiers"], board["device"]["name"], board["state_topic"],
                          board["default_entity_id"]))
        inventory = [json.loads(p) for t, p, _ in late.messages if t == INVENTORY]
        self.assertEqual([INSTALLATION[:12]], [found["installation"] for found in inventory])
        self.assertEqual(sorted(configs), sorted(inventory[0]["configs"]))
        diagnostics = [(json.loads(p), retained) for t, p, retained in late.messages if t == DIAGNOSTICS]
        self.assertEqual([({"last_attempt": "reading", "status": "ok", "good_share": 100.0, "source": "registers",
                            "power_cycles": 0}, True)], diagnostics)
        self.assertIn((AVAILABILITY, "online", False), self.subscriber.messages)
        # The publisher has finished: its availability is retained as offline.
        self.assertIn((AVAILABILITY, "offline", True), late.messages)
        for state in self.subscriber.states():
            self.assertEqual((35.1, 65.2, "22:4", "kitchen"),
                             (state["temperature"], state["humidity"], state["sensor"], state["name"]))

    def test_run_feeds_mqtt_and_the_exporter_from_one_loop(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path, port = os.path.join(folder, "hygrolet.conf"), free_port()
        with open(path, "w") as f:
            f.write("[sensors]\nkitchen = 22:4\n[hygrolet]\nevery = 3\n[mqtt]\nbroker = 127.0.0.1:%d\nnode = %s\n"
                    "[exporter]\naddress = 127.0.0.1\nport = %d\n" % (self.broker.port, NODE, port))
        process = subprocess.Popen([sys.executable, "-m", "hygrolet_fleet", "run", "--config", path],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                                   env=dict(os.environ, HYGROLET_STATE_DIR=STATE_DIR))
        self.processes.append(process)
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) == 2))
        # Scraped within the interval after the second reading: the same
        # measurements, read once each, in both outputs.
        with urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10) as response:
            metrics = response.read().decode()
        self.assertIn('hygrolet_reads_total{name="kitchen",result="ok",sensor="22:4"} 2.0', metrics)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=30)
        self.assertEqual(0, process.returncode, err)
        self.assertIn("hygrolet: serving the metrics of kitchen (22:4) on 127.0.0.1 port %d" % port, err)
        self.assertIn("hygrolet: connected to 127.0.0.1:%d: publishing kitchen (22:4)" % self.broker.port, err)

    def test_last_will_when_the_publisher_is_killed(self):
        process = self.run_publisher()
        self.assertTrue(self.subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        process.send_signal(signal.SIGKILL)
        self.assertTrue(self.subscriber.wait_for(lambda m: m[-1][:2] == (AVAILABILITY, "offline")))

    def test_readings_during_a_broker_restart_arrive_in_order(self):
        readings = 6
        process = self.run_publisher("--count", str(readings))
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) == 2))
        self.broker.stop()
        self.broker.start()  # after about five seconds of the publisher's retries
        out, err = process.communicate(timeout=90)
        self.assertEqual(0, process.returncode, err)
        where = re.escape("127.0.0.1:%d" % self.broker.port)
        self.assertRegex(err, r"\Ahygrolet: connected to %s: publishing 22:4 under hygrolet/testpi, discovery under "
                              r"homeassistant/\n"
                              r"hygrolet: lost the broker %s \([a-z][^)]*\); reconnecting in 1 s\n"
                              r"hygrolet: reconnected to %s\n\Z" % (where, where, where))
        self.assertTrue(self.subscriber.wait_for(
            lambda m: len({json.loads(p)["time"] for t, p, _ in m if t == STATE}) >= readings))
        times = [state["time"] for state in self.subscriber.states()]
        # QoS 1 is at least once: a reading the old broker passed on before
        # its acknowledgement reached the publisher is sent again, right
        # after the reconnect. Nothing may be lost or come out of order.
        once = [t for i, t in enumerate(times) if i == 0 or t != times[i - 1]]
        self.assertEqual(readings, len(once), times)
        self.assertEqual(sorted(once), once)
        self.assertEqual(len(set(once)), len(once), times)

    def test_a_hung_sensor_is_powered_off_and_on_and_reads_again(self):
        # The publisher's own board: a sensor fed from GPIO 18 that hangs
        # after its first reading. The board's clock is moved on, before each
        # call, by the real time since the last: the power is off for the
        # publisher's real seconds.
        board = ("import sys, time, hygrolet, hygsim\n"
                 "from hygrolet_fleet import cli\n"
                 "hygsim.set(power_line=18)\n"
                 "read, power, last = hygrolet.read, hygrolet.power, [time.monotonic()]\n"
                 "def keep_up():\n"
                 "    hygsim.wait(time.monotonic() - last[0])\n"
                 "def hang_after_the_first(*args):\n"
                 "    keep_up()\n"
                 "    result = read(*args)\n"
                 "    if result is not None and hygsim.power_cycles() == 0:\n"
                 "        hygsim.set(fault=hygsim.HUNG)\n"
                 "    last[0] = time.monotonic()\n"
                 "    return result\n"
                 "def power_in_time(*args):\n"
                 "    keep_up()\n"
                 "    power(*args)\n"
                 "    last[0] = time.monotonic()\n"
                 "hygrolet.read, hygrolet.power = hang_after_the_first, power_in_time\n"
                 "sys.exit(cli.main(sys.argv[1:]))\n")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "hygrolet.conf"), "w") as f:
            f.write("[sensors]\nkitchen = 22:4 power=18 power-after=2\n")
        process = subprocess.Popen(
            [sys.executable, "-c", board, "mqtt", "--config", os.path.join(folder, "hygrolet.conf"),
             "--broker", "127.0.0.1:%d" % self.broker.port, "--node", NODE, "--every", "0", "--count", "7"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            env=dict(os.environ, HYGROLET_STATE_DIR=STATE_DIR))
        self.processes.append(process)
        out, err = process.communicate(timeout=60)
        self.assertEqual(0, process.returncode, err)
        self.assertIn("hygrolet: kitchen (22:4): no reading in 2 attempts in a row: switched its power (GPIO 18) off "
                      "for 2 s and on again (1 times so far)", err)
        # Readings before the hang and after the cycle; the service never stopped.
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) >= 2))
        # Only the latest diagnostics matter: one may replace another not yet sent.
        diagnostics = [json.loads(p) for t, p, _ in self.subscriber.messages if t == DIAGNOSTICS]
        self.assertIn("no answer", [d["last_attempt"] for d in diagnostics])
        self.assertEqual(("reading", 1), (diagnostics[-1]["last_attempt"], diagnostics[-1]["power_cycles"]))
        self.assertTrue(any(t == config_topic("power_cycles") for t, _, _ in self.subscriber.messages))

    def test_discovery_again_when_home_assistant_starts(self):
        # On its own birth topic, whatever the discovery prefix.
        self.run_publisher("--prefix", "ha", "--birth-topic", "hass/status")
        config = config_topic("temperature").replace("homeassistant/", "ha/")
        self.assertTrue(self.subscriber.wait_for(lambda m: any(t == config for t, _, _ in m)))
        before = sum(t == config for t, _, _ in self.subscriber.messages)
        self.subscriber.client.publish("hass/status", "online", qos=1)
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == config for t, _, _ in m) > before))

    def test_remove_empties_the_retained_configs(self):
        process = self.run_publisher("--count", "1")
        self.assertEqual(0, process.wait(60))
        process = self.run_publisher("--remove")
        out, err = process.communicate(timeout=60)
        self.assertEqual(0, process.returncode, err)
        self.assertTrue(err.startswith("hygrolet: removed 6 entities from Home Assistant: %s_connectivity, "
                                       "%s_gpio4_temperature, " % (BOARD, BOARD)), err)
        late = Subscriber(self.broker, late=True)
        self.assertTrue(late.wait_for(lambda m: any(t == AVAILABILITY for t, _, _ in m)))
        late.close()
        self.assertEqual([], [t for t, _, _ in late.messages if t.endswith("/config") or t == INVENTORY])

    def test_an_entity_whose_setting_went_is_gone_at_the_next_start(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "hygrolet.conf")
        for settings in ("dew-point=yes", ""):
            with open(path, "w") as f:
                f.write("[sensors]\nkitchen = 22:4 %s\n" % settings)
            process = publisher(self.broker, "--config", path, "--count", "1", sensor=None)
            _, err = process.communicate(timeout=60)
            self.assertEqual(0, process.returncode, err)
        self.assertIn("hygrolet: removed 1 entities no longer configured from Home Assistant", err)
        late = Subscriber(self.broker, late=True)
        self.assertTrue(late.wait_for(lambda m: sum(t.endswith("/config") for t, _, _ in m) == 6))
        late.close()
        kept = {t for t, _, _ in late.messages if t.endswith("/config")}
        self.assertNotIn(config_topic("dew_point"), kept)
        self.assertIn(config_topic("temperature"), kept)

    def test_a_second_installation_on_the_node_is_refused_and_the_first_goes_on(self):
        first = self.run_publisher()
        self.assertTrue(self.subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        other = state_dir("fedcba9876543210fedcba9876543210")
        self.addCleanup(shutil.rmtree, other)
        second = subprocess.Popen(
            [sys.executable, "-m", "hygrolet_fleet", "mqtt", "22:5", "--broker", "127.0.0.1:%d" % self.broker.port,
             "--node", NODE, "--count", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, env=dict(os.environ, HYGROLET_STATE_DIR=other))
        _, err = second.communicate(timeout=60)
        self.assertEqual(8, second.returncode, err)
        self.assertEqual(1, len(err.strip().splitlines()), err)
        self.assertIn("another installation (0123456789ab) publishes under the node testpi", err)
        self.assertIn("node = NAME in [mqtt]", err)
        # The first still publishes, and still owns the node.
        before = sum(t == STATE for t, _, _ in self.subscriber.messages)
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) > before))
        self.assertIsNone(first.poll())
        self.assertFalse(any(t == "hygrolet/%s/dht22_5/state" % NODE for t, _, _ in self.subscriber.messages))

    def test_two_publishers_of_one_node_keep_their_connections(self):
        # With one client id they would take it from each other every second.
        first, second = self.run_publisher("--count", "2"), self.run_publisher("--count", "2")
        for process in (first, second):
            out, err = process.communicate(timeout=60)
            self.assertEqual(0, process.returncode, err)
            self.assertNotIn("keeps dropping", err)
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) == 4))

    def test_readings_the_broker_never_got_are_reported(self):
        process = self.run_publisher("--count", "3")
        self.assertTrue(self.subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        self.broker.stop()
        out, err = process.communicate(timeout=90)
        self.assertEqual(4, process.returncode, err)
        self.assertIn("2 readings not delivered to the broker at 127.0.0.1:%d" % self.broker.port, err)
        self.broker.start()

    def test_sigterm_ends_cleanly(self):
        process = self.run_publisher()
        self.assertTrue(self.subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertEqual(0, process.returncode, err)
        self.assertTrue(self.subscriber.wait_for(lambda m: m[-1][:2] == (AVAILABILITY, "offline")))


class SilentBroker(threading.Thread):
    """A broker that accepts the connection and never acknowledges a
    publication: it counts the state messages it is sent."""

    def __init__(self):
        super().__init__(daemon=True)
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.states = []  # (packet id, dup flag)

    def read_packet(self, conn):
        header = conn.recv(1)
        if not header:
            return None, b""
        length, shift = 0, 0
        while True:
            byte = conn.recv(1)[0]
            length |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        body = b""
        while len(body) < length:
            chunk = conn.recv(length - len(body))
            if not chunk:
                return None, b""
            body += chunk
        return header[0], body

    def run(self):
        conn, _ = self.server.accept()
        with conn:
            while True:
                kind, body = self.read_packet(conn)
                if kind is None:
                    return
                if kind >> 4 == 1:  # CONNECT
                    conn.sendall(bytes([0x20, 2, 0, 0]))
                elif kind >> 4 == 8:  # SUBSCRIBE
                    conn.sendall(bytes([0x90, 3]) + body[:2] + bytes([1]))
                elif kind >> 4 == 12:  # PINGREQ
                    conn.sendall(bytes([0xD0, 0]))
                elif kind >> 4 == 3:  # PUBLISH, never acknowledged
                    topic_length = struct.unpack(">H", body[:2])[0]
                    topic = body[2:2 + topic_length].decode()
                    if "/probe/" in topic:  # the publisher's own, passed back at QoS 0
                        conn.sendall(bytes([0x30, len(body)]) + body)
                    if topic.endswith("/state"):
                        packet_id = struct.unpack(">H", body[2 + topic_length:4 + topic_length])[0]
                        self.states.append((packet_id, bool(kind & 0x08)))


class NoAcknowledgement(unittest.TestCase):
    def test_a_reading_is_never_sent_again_as_a_new_message(self):
        broker = SilentBroker()
        broker.start()
        process = publisher(broker, "--count", "3")
        out, err = process.communicate(timeout=90)
        broker.server.close()
        # At most the one message in flight reached the wire; nothing new
        # was made of a reading that waited for its acknowledgement.
        self.assertLessEqual(len({packet_id for packet_id, _ in broker.states}), 1, broker.states)
        self.assertEqual(4, process.returncode, err)
        self.assertIn("3 readings not delivered", err)


class FakeClient:
    """paho's side of publishing: each message's info, published when the
    test says the broker has it."""

    class Info:
        def __init__(self, rc):
            self.rc = rc
            self.published = threading.Event()

        def is_published(self):
            return self.published.is_set()

        def wait_for_publish(self, timeout):
            if self.rc != mqtt_publisher.paho.MQTT_ERR_SUCCESS:
                raise RuntimeError("not published: %d" % self.rc)
            self.published.wait(timeout)

    def __init__(self):
        self.states = []  # (payload, info)
        self.rc = mqtt_publisher.paho.MQTT_ERR_SUCCESS

    def publish(self, topic, payload, qos=0, retain=False):
        info = self.Info(self.rc)
        if topic.endswith("/state"):
            self.states.append((payload, info))
        return info


class Delivery(unittest.TestCase):
    def setUp(self):
        sensor = parse_sensor("22:4", 2.0)
        self.publisher = mqtt_publisher.Publisher(mqtt_settings.Settings("127.0.0.1:1"), [sensor], NODE,
                                                  INSTALLATION[:12])
        self.client = self.publisher.client = FakeClient()
        self.publisher.connected.set()
        self.publisher.add(Reading(sensor, 1700000000.0, 21.5, 40.0, 22))

    def test_a_message_paho_keeps_without_a_connection_is_not_published_again(self):
        # The connection went just before the publication; paho keeps the
        # message and sends it on reconnecting.
        self.client.rc = mqtt_publisher.paho.MQTT_ERR_NO_CONN
        threading.Timer(0.2, self.publisher.connected.clear).start()  # paho's on_disconnect
        self.publisher.flush()
        self.client.rc = mqtt_publisher.paho.MQTT_ERR_SUCCESS
        self.publisher.connected.set()
        self.client.states[0][1].published.set()
        self.publisher.flush()
        self.assertEqual(1, len(self.client.states))
        self.assertEqual(0, len(self.publisher.queue))

    def test_a_broker_away_does_not_hold_up_the_readings(self):
        threading.Timer(0.2, self.publisher.connected.clear).start()
        began = time.monotonic()
        self.publisher.flush()  # in flight when the broker goes
        self.publisher.flush()
        self.assertLess(time.monotonic() - began, 1.0)
        self.assertEqual((1, 1), (len(self.client.states), len(self.publisher.queue)))


class Settings(unittest.TestCase):
    """Settings refused before anything is sent: exit 2 (6 for a file), one line."""

    def test_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".pw") as password, \
                tempfile.NamedTemporaryFile("w", suffix=".pw") as open_to_others, \
                tempfile.NamedTemporaryFile("w", suffix=".pw") as too_long:
            password.write("secret\n")
            password.flush()
            too_long.write("x" * 5000)
            too_long.flush()
            os.chmod(open_to_others.name, 0o644)
            cases = [
                (("--username", "u", "--password-file", open_to_others.name), 6,
                 "is open to others (mode 0644): chmod 600 %s" % open_to_others.name),
                (("--node", "pi\n"), 2, "--node may hold"),
                (("--prefix", "home\n"), 2, "--prefix is topic levels"),
                (("--password-file", password.name), 2, "--password-file needs --username"),
                (("--username", "u", "--password-file", too_long.name), 2, "longer than 4096 bytes"),
                (("--username", "u", "--password-file", "/nonexistent"), 6, "cannot read --password-file"),
                (("--cafile", "/nonexistent"), 6, "cannot read --cafile /nonexistent"),
                (("--cafile", password.name), 6, "cannot set up TLS with --cafile %s: " % password.name),
                (("--prefix", "h+"), 2, "--prefix is topic levels"),
                (("--node", "my pi"), 2, "--node may hold"),
            ]
            for extra, status, said in cases:
                process = subprocess.Popen(
                    [sys.executable, "-m", "hygrolet_fleet", "mqtt", "22:4", "--broker", "127.0.0.1:1"]
                    + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                _, err = process.communicate(timeout=30)
                self.assertEqual(status, process.returncode, (extra, err))
                self.assertIn(said, err, extra)
                self.assertEqual(1, len(err.strip().splitlines()), (extra, err))

    def test_a_ca_file_or_mqtts_means_tls(self):
        # With a CA file, or a broker given as mqtts://, the publisher speaks
        # TLS, so a plain broker never hears a password in the clear: it
        # never hears a CONNECT at all.
        broker = Broker()
        broker.start()
        subscriber = Subscriber(broker)
        folder = tempfile.mkdtemp(prefix="hygrolet-ca-")
        try:
            ca = os.path.join(folder, "ca.pem")
            subprocess.check_call(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                   "-subj", "/CN=hygrolet-test", "-keyout", os.path.join(folder, "key.pem"),
                                   "-out", ca], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(folder, "pw"), "w") as f:
                f.write("secret\n")
            os.chmod(os.path.join(folder, "pw"), 0o600)
            login = ("--username", "sensor", "--password-file", os.path.join(folder, "pw"), "--count", "1")
            for extra, address in ((("--cafile", ca) + login, "127.0.0.1:%d"), (login, "mqtts://127.0.0.1:%d")):
                process = publisher(broker, *extra, address=address)
                _, err = process.communicate(timeout=60)
                self.assertEqual(4, process.returncode, (address, err))
                self.assertEqual(1, len(err.strip().splitlines()), (address, err))
                self.assertIn("does port %d take TLS?" % broker.port, err, address)
                self.assertFalse(subscriber.wait_for(lambda m: any(t == AVAILABILITY for t, _, _ in m), timeout=2),
                                 address)
        finally:
            subscriber.close()
            broker.close()
            shutil.rmtree(folder)

    def test_broker_addresses(self):
        # text, TLS asked for (--tls or --cafile): host, port, TLS
        cases = [("broker", False, ("broker", 1883, False)), ("broker", True, ("broker", 8883, True)),
                 ("broker:1884", False, ("broker", 1884, False)), ("[::1]:1884", False, ("::1", 1884, False)),
                 ("[::1]", True, ("::1", 8883, True)), ("::1", False, ("::1", 1883, False)),
                 ("mqtt://broker", False, ("broker", 1883, False)),
                 ("mqtt://broker:1883", False, ("broker", 1883, False)),
                 ("mqtt://broker.local:1884/", False, ("broker.local", 1884, False)),
                 ("mqtts://broker", False, ("broker", 8883, True)),
                 ("MQTTS://broker:8884", True, ("broker", 8884, True)),
                 ("mqtt://[::1]:1884", False, ("::1", 1884, False))]
        for text, tls, expected in cases:
            self.assertEqual(expected, mqtt_settings.broker_address(text, tls), text)
        refused = [("broker:x", "--broker is HOST[:PORT]"), (":1883", "--broker is HOST[:PORT]"),
                   ("[::1]:70000", "--broker is HOST[:PORT]"), ("broker:0", "--broker is HOST[:PORT]"),
                   ("[broker]", "--broker is HOST[:PORT]"), ("mqtt://::1", "--broker is HOST[:PORT]"),
                   ("mqtt://broker/sensors", "--broker is HOST[:PORT]"), ("mqtt://", "--broker is HOST[:PORT]"),
                   ("ws://broker", "scheme is mqtt:// or mqtts:// (with TLS), not ws://"),
                   ("mqtt://sensor:s3cret@broker", "takes no user name or password"),
                   ("sensor@broker", "takes no user name or password")]
        for text, said in refused:
            with self.assertRaises(mqtt_settings.SettingsError, msg=text) as caught:
                mqtt_settings.broker_address(text, False)
            self.assertIn(said, str(caught.exception), text)
            self.assertNotIn("s3cret", str(caught.exception))
        # Plain MQTT asked for by name, and TLS by an option: which one was meant is not guessed.
        self.assertRaisesRegex(mqtt_settings.SettingsError, "write mqtts://", mqtt_settings.broker_address, "mqtt://broker", True)


class Password(unittest.TestCase):
    def setUp(self):
        self.broker = Broker(password=("sensor", "right"))
        self.broker.start()

    def tearDown(self):
        self.broker.close()

    def test_wrong_password_is_a_clear_error(self):
        with tempfile.NamedTemporaryFile("w", suffix=".pw") as f:
            f.write("wrong\n")
            f.flush()
            process = publisher(self.broker, "--username", "sensor", "--password-file", f.name,
                                "--count", "1")
            out, err = process.communicate(timeout=60)
        self.assertEqual(4, process.returncode)
        self.assertRegex(err, r"refused the connection: [^;\n]*: check --username and the password the broker has")
        self.assertEqual(1, len(err.strip().splitlines()), err)

    def test_no_password_says_where_to_put_one(self):
        process = publisher(self.broker, "--username", "sensor", "--count", "1")
        _, err = process.communicate(timeout=60)
        self.assertEqual(4, process.returncode)
        self.assertEqual(1, len(err.strip().splitlines()), err)
        self.assertRegex(err, r"refused the connection: [^;\n]*authori[sz]ed; no password was sent: give "
                              r"--password-file FILE or HYGROLET_MQTT_PASSWORD")

    def test_password_from_the_environment(self):
        subscriber = Subscriber(self.broker, "sensor", "right")
        try:
            env = dict(os.environ, HYGROLET_MQTT_PASSWORD="right", HYGROLET_STATE_DIR=STATE_DIR)
            process = subprocess.Popen(
                [sys.executable, "-m", "hygrolet_fleet", "mqtt", "22:4", "--broker",
                 "127.0.0.1:%d" % self.broker.port, "--node", NODE, "--username", "sensor",
                 "--count", "1"], env=env, stderr=subprocess.PIPE, universal_newlines=True)
            _, err = process.communicate(timeout=60)
            self.assertEqual(0, process.returncode, err)
            self.assertTrue(subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        finally:
            subscriber.close()

    def test_password_from_a_credential(self):
        # As systemd's LoadCredential passes it, before the environment's.
        subscriber = Subscriber(self.broker, "sensor", "right")
        folder = tempfile.mkdtemp(prefix="hygrolet-credentials-")
        try:
            with open(os.path.join(folder, "mqtt-password"), "w") as f:
                f.write("right\n")
            env = dict(os.environ, CREDENTIALS_DIRECTORY=folder, HYGROLET_MQTT_PASSWORD="wrong")
            process = publisher(self.broker, "--username", "sensor", "--count", "1", env=env)
            _, err = process.communicate(timeout=60)
            self.assertEqual(0, process.returncode, err)
            self.assertTrue(subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        finally:
            subscriber.close()
            shutil.rmtree(folder)


class PasswordSources(unittest.TestCase):
    def test_the_first_that_has_one(self):
        folder = tempfile.mkdtemp(prefix="hygrolet-credentials-")
        self.addCleanup(shutil.rmtree, folder)
        password_file, credential = os.path.join(folder, "pw"), os.path.join(folder, "mqtt-password")
        # the credential's content (None: no credential), the password file's (None: not given), the
        # environment's; an empty one is none, whichever form it came in
        cases = [
            ("from-credential\nnext\n", None, "from-environment", "from-credential"),
            ("from-credential\r\n", None, None, "from-credential"),
            ("", None, "from-environment", "from-environment"),
            (None, None, "from-environment", "from-environment"),
            ("from-credential\n", "from-file\n", "from-environment", "from-file"),
            ("from-credential\n", "", "from-environment", "from-credential"),
            (None, "\n", "from-environment", "from-environment"),
            ("", "", "", None),
            (None, None, None, None),
        ]
        for content, in_file, environment, expected in cases:
            if content is None:
                if os.path.exists(credential):
                    os.remove(credential)
            else:
                with open(credential, "w") as f:
                    f.write(content)
            if in_file is not None:
                with open(password_file, "w") as f:
                    f.write(in_file)
                os.chmod(password_file, 0o600)
            env = {"CREDENTIALS_DIRECTORY": folder}
            if environment is not None:
                env[mqtt_settings.PASSWORD_VARIABLE] = environment
            settings = mqtt_settings.Settings("broker", username="sensor",
                                     password_file=password_file if in_file is not None else None)
            with mock.patch.dict(os.environ, env, clear=True):
                self.assertEqual(expected, mqtt_settings.read_password(settings), (content, in_file, environment))


class Names(unittest.TestCase):
    """A user with sensors in the kitchen and the attic tells them apart in
    Home Assistant: each a device, named as the user named it."""

    def test_discovery(self):
        # The entity id Home Assistant makes of the device's name and the
        # entity's, whichever version: default_entity_id says the same.
        cases = [("22:4=kitchen", "kitchen", "gpio4", "sensor.kitchen_"),
                 ("22:17=Küche oben", "Küche oben", "gpio17", "sensor.kuche_oben_"),
                 ("11:5", "%s GPIO 5" % NODE, "gpio5", "sensor.testpi_gpio_5_")]
        for text, device, line, entity_id in cases:
            configs = [config for _, config in mqtt_discovery.discovery("homeassistant", NODE, "0123456789ab",
                                                                        parse_sensor(text))]
            self.assertEqual(["Temperature", "Humidity", "Last attempt", "Good readings last hour", "Capture source"],
                             [config["name"] for config in configs], text)
            self.assertEqual([entity_id + ending for ending in ("temperature", "humidity", "last_attempt",
                                                                "good_readings_last_hour", "capture_source")],
                             [config["default_entity_id"] for config in configs], text)
            for config in configs:
                self.assertEqual((device, ["hygrolet_0123456789ab_" + line]),
                                 (config["device"]["name"], config["device"]["identifiers"]), text)

    def test_entities_and_expiry_follow_the_settings(self):
        # At the default minute, a reading may be missed twice; where only a
        # change publishes, past the longest quiet too.
        # Three intervals, and an interval's four attempts at 5.06 s each:
        # a reading confirmed by a second capture, and the sensor's interval.
        cases = [("", 60, 201, []),
                 ("dew-point=yes absolute-humidity=yes power=17", 60, 201,
                  ["Dew point", "Absolute humidity", "Power cycles"]),
                 ("delta-temperature=0.5", 60, 741, []),
                 ("publish-every=5", 2, 56, [])]
        base = ["Temperature", "Humidity", "Last attempt", "Good readings last hour", "Capture source"]
        for words, every, expiry, extra in cases:
            sensor = parse_sensor("auto:4", every, "kitchen", parse_settings(words.split()))
            configs = [config for _, config in mqtt_discovery.discovery("homeassistant", NODE, "0123456789ab", sensor)]
            self.assertEqual(sorted(base + extra), sorted(config["name"] for config in configs), words)
            self.assertEqual({expiry}, {config["expire_after"] for config in configs if "expire_after" in config},
                             words)
            # A found type is not the auto sensor's name: its entities stay.
            self.assertEqual({"hygrolet/%s/auto_4/state" % NODE, "hygrolet/%s/auto_4/diagnostics" % NODE},
                             {config["state_topic"] for config in configs}, words)

    def test_state(self):
        for text, name in (("22:4=kitchen", {"name": "kitchen"}), ("22:4", {})):
            state = mqtt_discovery.state(Reading(parse_sensor(text), 0.0, 21.5, 40.0, 22))
            self.assertEqual(dict(name, sensor="22:4", temperature=21.5, humidity=40.0),
                             {key: value for key, value in state.items() if key in ("name", "sensor", "temperature",
                                                                                   "humidity")}, text)


if __name__ == "__main__":
    unittest.main()
