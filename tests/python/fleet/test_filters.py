"""A sensor's filter chain as its settings ask: calibration, median,
derived values, and which readings a delta lets out."""
import unittest

from hygrolet_fleet.derived import absolute_humidity, dew_point
from hygrolet_fleet.filters import Chain
from hygrolet_fleet.sensor_settings import parse_settings
from hygrolet_fleet.sensors import Reading, parse_sensor


def adjusted(words, values):
    sensor = parse_sensor("22:4", settings=parse_settings(words.split()))
    # An interval between readings: each goes out.
    ticks = iter(range(0, 10 ** 6, 60))
    chain = Chain(sensor, clock=lambda: next(ticks))
    out = [chain.apply(Reading(sensor, 0.0, t, h, 22))[0] for t, h in values]
    return [(round(r.temperature, 2), round(r.humidity, 2)) for r in out]


class Values(unittest.TestCase):
    def test_calibration_and_median(self):
        cases = [
            ("", [(20.0, 50.0)], [(20.0, 50.0)]),
            ("temperature-offset=-0.8 humidity-offset=2.5", [(20.0, 50.0)], [(19.2, 52.5)]),
            # Through the two points, and on along the line past them.
            ("temperature-points=0.4:0,36.6:37", [(0.4, 50.0), (36.6, 50.0), (55.0, 50.0)],
             [(0.0, 50.0), (37.0, 50.0), (55.81, 50.0)]),
            # No humidity outside 0 to 100 %, whatever the calibration says.
            ("humidity-offset=5", [(20.0, 98.0)], [(20.0, 100.0)]),
            ("humidity-points=10:5,90:99", [(20.0, 12.0)], [(20.0, 7.35)]),
            # Each value the median of the last three, calibrated.
            ("median=3 temperature-offset=1", [(20.0, 40.0), (30.0, 41.0), (21.0, 90.0), (22.0, 42.0)],
             [(21.0, 40.0), (26.0, 40.5), (22.0, 41.0), (23.0, 42.0)]),
        ]
        for words, values, expected in cases:
            self.assertEqual(expected, adjusted(words, values), words)

    def test_dew_point_and_absolute_humidity_match_the_tables(self):
        # Psychrometric tables, over water as the sensors' relative humidity
        # is: 20 C at 50 % has its dew point at 9.3 C and 8.6 g of water a
        # cubic metre; 30 C at 80 %, 26.2 C and 24.3 g; -10 C at 70 %, -14.4 C
        # and 70 % of 2.36 g.
        for temperature, humidity, point, grams in ((20.0, 50.0, 9.3, 8.6), (30.0, 80.0, 26.2, 24.3),
                                                    (-10.0, 70.0, -14.4, 1.65)):
            self.assertAlmostEqual(point, dew_point(temperature, humidity), delta=0.1)
            self.assertAlmostEqual(grams, absolute_humidity(temperature, humidity), delta=0.1)
        self.assertIsNone(dew_point(20.0, 0.0))
        # Where a calibration went wrong, no value rather than a meaningless one.
        for temperature in (-250.0, 150.0):
            self.assertEqual((None, None), (dew_point(temperature, 50.0), absolute_humidity(temperature, 50.0)))


class Published(unittest.TestCase):
    def test_a_delta_or_the_longest_quiet(self):
        now = [0.0]
        sensor = parse_sensor("22:4", 60, settings=parse_settings(["delta-temperature=0.5", "publish-every=3"]))
        plain = parse_sensor("22:4", 60)
        series = [(0, 20.0), (60, 20.2), (120, 20.6), (180, 20.4), (240, 20.3), (300, 20.3), (330, 20.3),
                  (360, 20.3)]
        # Moved 0.6 at 120; quiet since for three intervals, less a little,
        # at 300. Without a setting, every reading. The readings' own times
        # (a wall clock stepped back a day) change nothing.
        for settings, went in ((sensor, [0, 120, 300]), (plain, [at for at, _ in series])):
            chain = Chain(settings, clock=lambda: now[0])
            due = []
            for at, temperature in series:
                now[0] = at
                if chain.apply(Reading(settings, at - 86400.0 * (at > 100), temperature, 50.0, 22))[0]:
                    due.append(at)
            self.assertEqual(went, due)


if __name__ == "__main__":
    unittest.main()
