"""hygrolet exporter, scraped over HTTP, reading the simulated board in this
process."""
import io
import platform
import socket
import threading
import time
import unittest
from contextlib import redirect_stderr
from unittest import mock
from urllib.error import HTTPError
from urllib.request import Request, urlopen

from prometheus_client.parser import text_string_to_metric_families

import hygrolet
import hygsim
from broker import free_port
from hygrolet_fleet import __version__, cli, config
from hygrolet_fleet.loop import Loop, Stopped
from hygrolet_fleet.outcomes import READ
from hygrolet_fleet.outputs import metrics
from hygrolet_fleet.reader import expire_after
from hygrolet_fleet.sensors import Reading, parse_sensor
from hygrolet_fleet.state import SensorState


def serving(sensors, address, port, stop):
    """The loop with the exporter alone, in a thread, until `stop`."""
    def sleep(seconds):
        if stop.wait(seconds):
            raise Stopped()

    loop = Loop(sensors, [metrics.Exporter(address, port)], sleep=sleep)
    reader = threading.Thread(target=loop.run, daemon=True)
    reader.start()
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    return reader


class Expiry(unittest.TestCase):
    def test_a_readings_gauges_go_once_it_expires_its_timestamp_stays(self):
        sensor = parse_sensor("22:4=kitchen", 60)
        state = SensorState(sensor)
        state.record(READ, Reading(sensor, 1000.0, 21.5, 40.0, 22))
        names = {}
        for now in (1000.0 + expire_after(sensor), 1000.0 + expire_after(sensor) + 1):
            collector = metrics.Metrics([state], wall=lambda: now)
            names[now - 1000.0] = {(family.name, sample.value) for family in collector.collect()
                                   for sample in family.samples if sample.labels.get("sensor") == "22:4"
                                   and family.name in ("hygrolet_temperature_celsius", "hygrolet_last_reading_timestamp_seconds")}
        self.assertEqual({("hygrolet_temperature_celsius", 21.5), ("hygrolet_last_reading_timestamp_seconds", 1000.0)},
                         names[expire_after(sensor)])
        self.assertEqual({("hygrolet_last_reading_timestamp_seconds", 1000.0)}, names[expire_after(sensor) + 1])


class Exporter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        hygsim.reset()
        hygsim.set(real_sleep=0)
        assert hygrolet.init() == 1
        cls.port = free_port()
        cls.stop = threading.Event()
        # The sensor on line 4, named, answers; nothing answers on line 5. Read every minute.
        sensors = [parse_sensor("22:4=kitchen", 60), parse_sensor("11:5", 60)]
        cls.reader = serving(sensors, "127.0.0.1", cls.port, cls.stop)

    @classmethod
    def tearDownClass(cls):
        cls.stop.set()
        cls.reader.join(10)

    def get(self, path, accept=None):
        """Status, content type and body."""
        request = Request("http://127.0.0.1:%d%s" % (self.port, path), headers={"Accept": accept} if accept else {})
        try:
            with urlopen(request, timeout=10) as response:
                return response.status, response.headers["Content-Type"], response.read().decode()
        except HTTPError as error:
            return error.code, error.headers["Content-Type"], error.read().decode()

    def scrape(self):
        text = self.get("/metrics")[2]
        samples = {}
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
        return samples

    def wait_for_both_sensors(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            samples = self.scrape()
            if samples.get(("hygrolet_reads_total", (("name", ""), ("result", "too_few_bits"), ("sensor", "11:5")))):
                return samples
            time.sleep(0.05)
        self.fail("the sensors were not read")

    def test_values_and_labels(self):
        samples = self.wait_for_both_sensors()
        # The user's name beside the key on every series of a sensor; empty when it has none.
        kitchen, unnamed = (("name", "kitchen"), ("sensor", "22:4")), (("name", ""), ("sensor", "11:5"))
        # At the sensor's resolution, not a float32's noise.
        self.assertEqual(35.1, samples[("hygrolet_temperature_celsius", kitchen)])
        self.assertEqual(0.652, samples[("hygrolet_humidity_ratio", kitchen)])
        self.assertAlmostEqual(time.time(), samples[("hygrolet_last_reading_timestamp_seconds", kitchen)],
                               delta=30)
        # Each measurement by what it came to, named as the module's statuses
        # are; line 5 reads low, too few bits. A sensor that has never read
        # has its series from the start, at 0, for an alert to catch.
        # Every other result is there too, at 0, so that a failure's first
        # count is an increase.
        results = {(dict(labels)["sensor"], dict(labels)["result"]): value
                   for (name, labels), value in samples.items() if name == "hygrolet_reads_total"}
        self.assertEqual(1, results.pop(("22:4", "ok")))
        self.assertEqual(0, results.pop(("11:5", "ok")))
        self.assertGreaterEqual(results.pop(("11:5", "too_few_bits")), 1)
        failures = {hygrolet.STATUSES[code][0] for code in hygrolet.FAILURES}
        self.assertEqual({(sensor, result) for sensor in ("22:4", "11:5") for result in failures}
                         - {("11:5", "too_few_bits")}, set(results))
        self.assertEqual({0}, set(results.values()))
        self.assertEqual(0, samples[("hygrolet_last_reading_timestamp_seconds", unnamed)])
        self.assertNotIn(("hygrolet_temperature_celsius", unnamed), samples)
        version = (("python", platform.python_version()), ("version", __version__))
        self.assertEqual(1, samples[("hygrolet_build_info", version)])

    def test_an_idle_connection_is_closed(self):
        self.assertEqual(metrics.IDLE_TIMEOUT_S, metrics.QuietHandler.timeout)
        with mock.patch.object(metrics.QuietHandler, "timeout", 1.0):
            with socket.create_connection(("127.0.0.1", self.port)) as idle:
                idle.settimeout(10)
                self.assertEqual(b"", idle.recv(1))  # closed by the server, not by our timeout

    def test_no_created_series(self):
        # Prometheus asks for OpenMetrics; other scrapers get the text format.
        self.wait_for_both_sensors()
        for accept in (None, "application/openmetrics-text; version=0.0.1"):
            status, content_type, text = self.get("/metrics", accept)
            self.assertEqual(200, status, accept)
            self.assertIn("hygrolet_reads_total", text, accept)
            self.assertNotIn("_created", text, accept)

    def test_paths(self):
        cases = [
            ("/", 200, "text/html", ['href="/metrics"', "kitchen (22:4)", "DHT11 GPIO 5 (11:5)", __version__]),
            ("/metrics", 200, "text/plain", ["hygrolet_build_info"]),
            ("/favicon.ico", 404, "text/plain", ["/metrics"]),
            ("/metrics/extra", 404, "text/plain", ["/metrics"]),
        ]
        for path, status, content_type, said in cases:
            got_status, got_type, body = self.get(path)
            self.assertEqual((status, content_type), (got_status, got_type.split(";")[0]), path)
            for text in said:
                self.assertIn(text, body, path)

    def test_scrapes_cause_no_reads(self):
        self.wait_for_both_sensors()
        reads = hygsim.level_reads()
        for _ in range(5):
            self.scrape()
        self.assertEqual(reads, hygsim.level_reads())


class Failures(unittest.TestCase):
    """The exporter's failures end the command in one line, with a status
    that says which, so that a service manager restarts it."""

    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0)

    def run_exporter(self, *argv):
        err = io.StringIO()
        with redirect_stderr(err):
            status = cli.main(["exporter", "22:4=kitchen", "--address", "127.0.0.1"] + list(argv))
        return status, err.getvalue()

    def test_a_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            status, err = self.run_exporter("--port", str(port))
        self.assertEqual(5, status)
        self.assertIn("cannot listen on 127.0.0.1 port %d" % port, err)
        self.assertEqual(1, len(err.strip().splitlines()), err)

    def test_a_line_that_cannot_be_had(self):
        port = free_port()
        with hygsim.lock_that_cannot_be_taken():
            status, err = self.run_exporter("--port", str(port))
        self.assertEqual(3, status)
        # Where it served, said once it listened; then why it stopped.
        self.assertTrue(err.startswith("hygrolet: serving the metrics of kitchen (22:4) on 127.0.0.1 port %d "
                                       "(/metrics)\n"
                                       % port), err)
        self.assertIn("hygrolet: cannot take GPIO line 4's lock", err)

    def test_the_default_address_listens_everywhere(self):
        port = free_port()
        args = cli.parse(["exporter", "22:4"])
        cli.settle(args, config.Config())  # no configuration file: the defaults
        address = args.address
        stop = threading.Event()
        self.assertEqual(1, hygrolet.init())
        reader = serving([parse_sensor("22:4", 60)], address, port, stop)
        try:
            with urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10) as response:
                self.assertEqual(200, response.status)
        finally:
            stop.set()
            reader.join(10)


if __name__ == "__main__":
    unittest.main()
