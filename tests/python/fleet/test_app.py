"""hygrolet app, the Home Assistant app's entry: the options the Supervisor
writes made into sensors, and the app against a stand-in Supervisor and a
real Mosquitto that wants the service's password."""
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import redirect_stderr

from broker import Broker, Subscriber
from supervisor import Supervisor

from hygrolet_fleet.app import RETRY_S, node_from, sensors_from, waited
from hygrolet_fleet.errors import BrokerError, BrokerRefused, UsageError

KITCHEN = {"name": "kitchen", "type": "22", "pin": 4}

# options: the sensors as (key, name, type, every, a setting), or the line said
MAPPINGS = [
    ({"sensors": [KITCHEN]}, [("22:4", "kitchen", 60.0, None)]),
    ({"sensors": [dict(KITCHEN, type="auto", temperature_offset=-0.8, dew_point=True)], "every": 10},
     [("auto:4", "kitchen", 10.0, (-0.8, True))]),
    ({"sensors": [KITCHEN, {"name": "attic", "type": "11", "pin": 17, "power": 27}]},
     [("22:4", "kitchen", 60.0, None), ("11:17", "attic", 60.0, None)]),
    ({}, "option sensors: name at least one sensor, with its name, type and pin"),
    ({"sensors": [{"name": "kitchen", "type": "22"}]}, "option sensors[0] (kitchen): has no pin"),
    ({"sensors": [dict(KITCHEN, type="21")]}, "option sensors[0] (kitchen): a sensor type is 11, 22 or auto, not '21'"),
    ({"sensors": [dict(KITCHEN, pin=99999)]}, "option sensors[0] (kitchen): a GPIO line is 0 to 65535, not 99999"),
    ({"sensors": [dict(KITCHEN, pin="4")]}, "option sensors[0] (kitchen): pin: '4' is not a whole number"),
    ({"sensors": [dict(KITCHEN, median=0)]}, "option sensors[0] (kitchen): median: must be 1 to 99, not 0"),
    ({"sensors": [dict(KITCHEN, colour="red")]}, "option sensors[0] (kitchen): has colour, not one of name, type, pin"),
    ({"sensors": [KITCHEN, dict(KITCHEN, name="again")]}, "option sensors: GPIO 4 is named twice: one sensor a line"),
    ({"sensors": [dict(KITCHEN, name="kitchen;rm")]},
     "option sensors[0] (kitchen;rm): a sensor's name is letters, digits, spaces, _ and -, at most 64, not "
     "'kitchen;rm'"),
    ({"sensors": [KITCHEN], "every": -1}, "option every: must be 0 to 86400 seconds, not -1"),
]


class Options(unittest.TestCase):
    def test_mapping(self):
        for options, expected in MAPPINGS:
            if isinstance(expected, str):
                with self.assertRaises(UsageError, msg=options) as caught:
                    sensors_from(options)
                said = str(caught.exception)
                self.assertTrue(said.startswith(expected), (said, expected))
                continue
            got = [(s.key, s.name, s.every, (s.settings.temperature_offset, s.settings.dew_point)
                    if s.settings.dew_point else None) for s in sensors_from(options)]
            self.assertEqual(expected, got, options)

    def test_the_boards_name(self):
        for node, expected in (("greenhouse", "greenhouse"), ("", None), (None, None)):
            self.assertEqual(expected, node_from({"node": node}), node)
        for node in ("green house", "pi/1", 7):
            self.assertRaisesRegex(UsageError, r"^option node: letters, digits, _ and - only", node_from, {"node": node})


class Waiting(unittest.TestCase):
    def test_a_service_not_up_is_waited_for_and_said_once(self):
        tries = [OSError("the Supervisor says 400 Bad Request"), BrokerError("cannot reach the broker"), "broker"]

        def attempt():
            found = tries.pop(0)
            if isinstance(found, Exception):
                raise found
            return found

        slept, err = [], io.StringIO()
        with redirect_stderr(err):
            self.assertEqual("broker", waited("the broker", attempt, sleep=slept.append))
        self.assertEqual([RETRY_S, RETRY_S], slept)
        self.assertEqual(["hygrolet: waiting for the broker: the Supervisor says 400 Bad Request; trying again every "
                          "10 s", "hygrolet: the broker is there"], err.getvalue().splitlines())

    def test_a_broker_that_refuses_is_not_waited_for(self):
        def attempt():
            raise BrokerRefused("the broker at 127.0.0.1:1883 refused the connection: not authorised")

        self.assertRaises(BrokerRefused, waited, "the broker", attempt, sleep=self.fail)


class App(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="hygrolet-app-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.broker = Broker(password=("addons", "s3cret"))
        self.broker.start()
        self.addCleanup(self.broker.close)
        self.supervisor = Supervisor("t0ken", {"host": "127.0.0.1", "port": self.broker.port, "ssl": False,
                                               "protocol": "3.1.1", "username": "addons", "password": "s3cret"})
        self.addCleanup(self.supervisor.shutdown)

    def app(self, options, token="t0ken"):
        path = os.path.join(self.folder, "options.json")
        with open(path, "w") as f:
            json.dump(options, f)
        environment = dict(os.environ, SUPERVISOR_TOKEN=token, HYGROLET_APP_OPTIONS=path,
                           HYGROLET_SUPERVISOR_URL=self.supervisor.url,
                           HYGROLET_STATE_DIR=os.path.join(self.folder, "data"))
        return subprocess.Popen([sys.executable, "-m", "hygrolet_fleet", "app"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True, env=environment)

    def test_publishes_the_named_sensors_with_the_services_credentials(self):
        subscriber = Subscriber(self.broker, "addons", "s3cret")
        self.addCleanup(subscriber.close)
        process = self.app({"sensors": [dict(KITCHEN, type="auto"), {"name": "attic", "type": "22", "pin": 5}],
                            "every": 0})
        configs = lambda m: {t for t, _, _ in m if t.endswith("_last_attempt/config")}
        self.assertTrue(subscriber.wait_for(lambda m: len(configs(m)) == 2
                                            and any(t.endswith("/auto_4/diagnostics") for t, _, _ in m)))
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=30)
        self.assertEqual(0, process.returncode, err)
        self.assertEqual(("/services/mqtt", "Bearer t0ken"), self.supervisor.asked[0])
        self.assertNotIn("s3cret", err)
        names = {json.loads(p)["device"]["name"] for t, p, _ in subscriber.messages if t in configs(subscriber.messages)}
        self.assertEqual({"kitchen", "attic"}, names)

    def test_bad_options_are_one_line(self):
        # Refused before the Supervisor is asked; a line the board lacks, once the GPIO is open.
        process = self.app({"sensors": [dict(KITCHEN, median="many")]})
        _, err = process.communicate(timeout=30)
        self.assertEqual((2, "hygrolet: option sensors[0] (kitchen): median: 'many' is not a whole number\n"),
                         (process.returncode, err))
        self.assertEqual([], self.supervisor.asked)
        process = self.app({"sensors": [dict(KITCHEN, pin=99)]})
        _, err = process.communicate(timeout=30)
        self.assertEqual((2, "hygrolet: this board has no GPIO line 99 (kitchen)\n"), (process.returncode, err))
        # No wait mends a token the Supervisor refuses.
        process = self.app({"sensors": [KITCHEN]}, token="stale")
        _, err = process.communicate(timeout=30)
        self.assertEqual((2, "hygrolet: the Supervisor refuses the app's token (401 Unauthorized): reinstall the app, "
                          "or report it\n"), (process.returncode, err))

    def test_a_service_not_up_is_waited_for_and_sigterm_ends_the_wait(self):
        self.supervisor.service = None
        process = self.app({"sensors": [KITCHEN]})
        deadline = time.monotonic() + 20
        while not self.supervisor.asked and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=30)
        self.assertEqual((0, "hygrolet: waiting for the MQTT service: the Supervisor says 400 Bad Request: is the "
                          "Mosquitto broker app installed and started?; trying again every 10 s\n"),
                         (process.returncode, err))


if __name__ == "__main__":
    unittest.main()
