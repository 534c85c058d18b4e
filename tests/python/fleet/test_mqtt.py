"""hygrolet mqtt against a real Mosquitto broker, reading the simulated board."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from broker import Broker, Subscriber

NODE = "testpi"
STATE = "hygrolet/%s/dht22_4/state" % NODE
AVAILABILITY = "hygrolet/%s/availability" % NODE


def publisher(broker, *extra):
    return subprocess.Popen(
        [sys.executable, "-m", "hygrolet_fleet", "mqtt", "22:4", "--broker",
         "127.0.0.1:%d" % broker.port, "--node", NODE] + list(extra),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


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

    def run_publisher(self, *extra):
        process = publisher(self.broker, *extra)
        self.processes.append(process)
        return process

    def test_discovery_and_state(self):
        process = self.run_publisher("--count", "2")
        out, err = process.communicate(timeout=60)
        self.assertEqual(0, process.returncode, err)
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) == 2))

        # What the broker keeps for whoever subscribes later, Home Assistant
        # after a restart say.
        late = Subscriber(self.broker, late=True)
        self.assertTrue(late.wait_for(lambda m: len(m) >= 3))
        late.close()
        configs = {t: (json.loads(p), retained) for t, p, retained in late.messages
                   if t.endswith("/config")}
        for quantity, device_class, unit in (("temperature", "temperature", "\u00b0C"),
                                             ("humidity", "humidity", "%")):
            topic = "homeassistant/sensor/%s_dht22_4_%s/config" % (NODE, quantity)
            config, retained = configs[topic]
            self.assertTrue(retained)
            self.assertEqual(device_class, config["device_class"])
            self.assertEqual(unit, config["unit_of_measurement"])
            self.assertEqual("measurement", config["state_class"])
            self.assertEqual("%s_dht22_4_%s" % (NODE, quantity), config["unique_id"])
            self.assertEqual(STATE, config["state_topic"])
            self.assertEqual(AVAILABILITY, config["availability_topic"])
            self.assertEqual(["hygrolet_%s" % NODE], config["device"]["identifiers"])
        self.assertIn((AVAILABILITY, "online", False), self.subscriber.messages)
        # The publisher has finished: its availability is retained as offline.
        self.assertIn((AVAILABILITY, "offline", True), late.messages)
        for state in self.subscriber.states():
            self.assertEqual((35.1, 65.2, "22:4"), (state["temperature"], state["humidity"], state["sensor"]))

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
        self.assertTrue(self.subscriber.wait_for(lambda m: sum(t == STATE for t, _, _ in m) >= readings))
        times = [state["time"] for state in self.subscriber.states()]
        self.assertEqual(readings, len(times), times)
        self.assertEqual(sorted(times), times)
        self.assertEqual(len(set(times)), len(times), times)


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
        self.assertIn("refused", err)
        self.assertEqual(1, len(err.strip().splitlines()), err)

    def test_password_from_the_environment(self):
        subscriber = Subscriber(self.broker, "sensor", "right")
        try:
            env = dict(os.environ, HYGROLET_MQTT_PASSWORD="right")
            process = subprocess.Popen(
                [sys.executable, "-m", "hygrolet_fleet", "mqtt", "22:4", "--broker",
                 "127.0.0.1:%d" % self.broker.port, "--node", NODE, "--username", "sensor",
                 "--count", "1"], env=env, stderr=subprocess.PIPE, universal_newlines=True)
            _, err = process.communicate(timeout=60)
            self.assertEqual(0, process.returncode, err)
            self.assertTrue(subscriber.wait_for(lambda m: any(t == STATE for t, _, _ in m)))
        finally:
            subscriber.close()


if __name__ == "__main__":
    unittest.main()
