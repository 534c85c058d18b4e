"""hygrolet exporter, scraped over HTTP, reading the simulated board in this
process."""
import threading
import time
import unittest
from urllib.request import urlopen

from prometheus_client.parser import text_string_to_metric_families

import hygrolet
import hygsim
from broker import free_port
from hygrolet_fleet import exporter
from hygrolet_fleet.sensors import parse_sensor


class Exporter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        hygsim.reset()
        hygsim.set(real_sleep=0)
        assert hygrolet.init() == 1
        cls.port = free_port()
        cls.stop = threading.Event()
        # The sensor on line 4 answers; nothing answers on line 5. Read every minute.
        sensors = [parse_sensor("22:4", 60), parse_sensor("11:5", 60)]
        cls.reader = exporter.start(sensors, "127.0.0.1", cls.port, cls.stop)

    @classmethod
    def tearDownClass(cls):
        cls.stop.set()
        cls.reader.join(10)

    def scrape(self):
        with urlopen("http://127.0.0.1:%d/metrics" % self.port, timeout=10) as response:
            text = response.read().decode()
        samples = {}
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
        return samples

    def wait_for_both_sensors(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            samples = self.scrape()
            if samples.get(("hygrolet_reads_total", (("result", "failed"), ("sensor", "11:5")))):
                return samples
            time.sleep(0.05)
        self.fail("the sensors were not read")

    def test_values_and_labels(self):
        samples = self.wait_for_both_sensors()
        ok = (("sensor", "22:4"),)
        self.assertAlmostEqual(35.1, samples[("hygrolet_temperature_celsius", ok)], places=4)
        self.assertAlmostEqual(0.652, samples[("hygrolet_humidity_ratio", ok)], places=6)
        self.assertAlmostEqual(time.time(), samples[("hygrolet_last_reading_timestamp_seconds", ok)],
                               delta=30)
        self.assertEqual(1, samples[("hygrolet_reads_total", (("result", "ok"), ("sensor", "22:4")))])
        self.assertEqual(0, samples[("hygrolet_reads_total", (("result", "failed"), ("sensor", "22:4")))])
        self.assertEqual(1, samples[("hygrolet_reads_total", (("result", "failed"), ("sensor", "11:5")))])
        self.assertNotIn(("hygrolet_temperature_celsius", (("sensor", "11:5"),)), samples)

    def test_scrapes_cause_no_reads(self):
        self.wait_for_both_sensors()
        reads = hygsim.level_reads()
        for _ in range(5):
            self.scrape()
        self.assertEqual(reads, hygsim.level_reads())


if __name__ == "__main__":
    unittest.main()
