"""The configuration file as the command reads it: its sensors and options,
the command line over it, and each mistake in one line naming the file and
the line."""
import os
import re
import shutil
import tempfile
import unittest

import hygsim
from hygrolet_fleet import cli, config
from hygrolet_fleet.sensor_settings import KEYS, SensorSettings
from test_cli import run

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "hygrolet.conf")


class ConfigFile(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0)
        self.dir = tempfile.mkdtemp()
        self.path = os.path.join(self.dir, "hygrolet.conf")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, text):
        with open(self.path, "w") as f:
            f.write(text)
        return self.path

    def test_sensors_and_options_from_the_file_the_command_line_first(self):
        self.write("[sensors]\nkitchen = 22:4  # by the window\n\n[hygrolet]\nevery = 0.01\n")
        status, out, err = run("watch", "--config", self.path, "--count", "2", "--format", "json")
        self.assertEqual((0, ""), (status, err))
        self.assertEqual(2, out.count('"sensor": "22:4"'))
        # A sensor on the command line replaces the file's; a bad option
        # there wins over a good one in the file.
        status, out, err = run("watch", "--config", self.path, "--count", "1", "22:5=attic")
        self.assertEqual(1, status, err)
        status, _, err = run("watch", "--config", self.path, "--every", "-1")
        self.assertEqual(2, status)
        self.assertIn("argument --every", err)

    def test_the_shipped_example_reads_and_names_no_sensor(self):
        status, _, err = run("watch", "--config", EXAMPLE, "--count", "1")
        self.assertEqual((2, "hygrolet: no sensors: give them as TYPE:PIN (22:4, or 22:4=kitchen), or name them "
                          "in the [sensors] of %s\n" % EXAMPLE), (status, err))

    def test_the_shipped_examples_sensors_read_as_written(self):
        with open(EXAMPLE) as f:
            example = f.read()
        self.write(re.sub(r"^#(kitchen|attic|cellar|    )", r"\1", example, flags=re.M))
        settings = config.load(self.path)
        args = cli.parse(["watch", "--config", self.path])
        cli.settle(args, settings)
        self.assertEqual(["kitchen (22:4)", "attic (auto:17)", "cellar (22:5) power 27, dew point"],
                         ["%s (%s)%s" % (s.name, s.key, " power %d, dew point" % s.settings.power
                                         if s.settings.dew_point else "") for s in cli.sensor_list(args, settings)])

    def test_mistakes_name_the_file_and_the_line(self):
        cases = [
            ("[sensors]\nkitchen = 22:4\n[hygrolet]\nevery = soon\n",
             "4: [hygrolet] every: 'soon' is not a number"),
            ("[sensors]\nkitchen = 23:4\n", "2: [sensors] kitchen: a sensor type is 11, 22 or auto, not '23'"),
            ("[sensors]\nkitchen = 22:4\nattic = 22:4\n", None),  # the command's own check, below
            ("[sensors]\nkitchen = 22:4\nkitchen = 11:17\n", "3: kitchen set twice in [sensors]"),
            ("kitchen = 22:4\n", "1: a line before the first [section]"),
            ("[sensors]\nkitchen 22:4\n", "2: not NAME = VALUE nor a [section]: kitchen 22:4"),
            ("[sensors]\nkitchen = 22:4\n[hygorlet]\nevery = 5\n",
             "3: no section [hygorlet]; there are [sensors] and [hygrolet], [watch], [mqtt], [exporter]"),
            ("[sensors]\nkitchen = 22:4\n[exporter]\nprot = 9101\n", "4: [exporter] takes address, port, not prot"),
            ("[sensors]\nkitchen = 22:4\n[exporter]\nport = 99999\n",
             "4: [exporter] port: must be 1 to 65535, not 99999"),
            ("[sensors]\nkitchen = 22:4\n[hygrolet]\nrealtime = maybe\n",
             "4: [hygrolet] realtime: must be yes or no, not 'maybe'"),
            # Lines as an editor counts them: a form feed is within one.
            ("[sensors]\nkitchen = 22:4 \x0c\n[hygrolet]\nevery = soon\n",
             "4: [hygrolet] every: 'soon' is not a number"),
            # [DEFAULT]'s keys would reach every section, [sensors] too.
            ("[DEFAULT]\ngarage = 22:17\n[sensors]\nkitchen = 22:4\n",
             "1: no section [DEFAULT]; there are [sensors] and [hygrolet], [watch], [mqtt], [exporter]"),
            # After a blank line an indented line continues nothing.
            ("[sensors]\nkitchen = 22:4\n\n    power=17\n", "4: an indented line after a blank line: continue the "
             "value above without the blank line between, or start the line at its beginning: power=17"),
            # Numbers in ASCII digits only.
            ("[sensors]\nkitchen = 22:1_7\n", "2: [sensors] kitchen: a sensor is TYPE:PIN or TYPE:PIN=NAME, "
             "e.g. 22:4=kitchen, not '22:1_7'"),
            ("[sensors]\nkitchen = 22:\u0661\u0667\n", "2: [sensors] kitchen: a sensor is TYPE:PIN or TYPE:PIN=NAME, "
             "e.g. 22:4=kitchen, not '22:\u0661\u0667'"),
            ("[sensors]\nkitchen = 22:4\n[exporter]\nport = 9_101\n",
             "4: [exporter] port: '9_101' is not a whole number"),
            # What the file says is repeated, its control characters escaped.
            ("[sensors]\nkitchen = 22:4\n[\x1b]0;pwned\x07]\n",
             "3: no section [\\x1b]0;pwned\\x07]; there are [sensors] and [hygrolet], [watch], [mqtt], [exporter]"),
        ]
        for text, said in cases:
            self.write(text)
            status, out, err = run("exporter", "--config", self.path)
            self.assertEqual(2, status, text)
            self.assertEqual(1, len(err.splitlines()), err)
            expected = ("hygrolet: %s:%s" % (self.path, said) if said
                        else "hygrolet: GPIO 4 is named twice: one sensor a line")
            self.assertEqual(expected, err.strip(), text)
            self.assertEqual([], hygsim.events(), text)

    def test_a_sensors_own_keys(self):
        # What follows TYPE:PIN: read into the sensor's settings, or refused
        # with the line, the sensor and the key.
        cases = [
            ("22:4 power=17 power-after=3", dict(power=17, power_after=3)),
            ("22:4 temperature-offset=-0.8\n    humidity-offset=2.5",
             dict(temperature_offset=-0.8, humidity_offset=2.5)),
            ("22:4 temperature-points=0.4:0,36.6:37", dict(temperature_points=((0.4, 0.0), (36.6, 37.0)))),
            ("22:4 median=5 delta-temperature=0.2 delta-humidity=1 publish-every=10",
             dict(median=5, delta_temperature=0.2, delta_humidity=1.0, publish_every=10)),
            ("auto:4 dew-point=yes absolute-humidity=on", dict(dew_point=True, absolute_humidity=True)),
            ("22:4 power=4", "power=4 is the sensor's own line: its VCC needs a line of its own"),
            ("22:4 power=x", "power: 'x' is not a whole number"),
            ("22:4 power-after=3", "power-after without power: no line to cycle"),
            ("22:4 median=0", "median: must be 1 to 99, not 0"),
            ("22:4 median=3 median=5", "median given twice"),
            ("22:4 temperature-offset=nan", "temperature-offset: must be -20 to 20, not nan"),
            ("22:4 humidity-offset=1 humidity-points=10:12,80:78",
             "humidity-offset and humidity-points: one calibration or the other"),
            ("22:4 temperature-points=20:21", "temperature-points: is two readings and their true values, "
             "READ:TRUE,READ:TRUE, not '20:21'"),
            ("22:4 humidity-points=50:52,50:49", "humidity-points: needs two different readings, not '50' twice"),
            ("22:4 humidity-points=10:90,90:10", "humidity-points: scales the readings by -1.00: a sensor is off by "
             "an offset and a little in scale, 0.5 to 2 at most"),
            ("22:4 temperature-points=20:20,20.1:100", "temperature-points: scales the readings by 800.00: a sensor is "
             "off by an offset and a little in scale, 0.5 to 2 at most"),
            ("22:4 dew-point=maybe", "dew-point: must be yes or no, not 'maybe'"),
            ("22:4 colour=red", "'colour=red' is not KEY=VALUE of a sensor's keys: power, power-after, "
             "temperature-offset, humidity-offset, temperature-points, humidity-points, median, delta-temperature, "
             "delta-humidity, publish-every, dew-point, absolute-humidity"),
        ]
        for words, expected in cases:
            self.write("[sensors]\nkitchen = %s\n" % words)
            settings = config.load(self.path)
            args = cli.parse(["watch", "--config", self.path])
            cli.settle(args, settings)
            if isinstance(expected, str):
                with self.assertRaises(config.ConfigError) as raised:
                    cli.sensor_list(args, settings)
                self.assertEqual("%s:2: [sensors] kitchen: %s" % (self.path, expected), str(raised.exception), words)
                continue
            sensor, = cli.sensor_list(args, settings)
            self.assertEqual(SensorSettings(**expected), sensor.settings, words)

    def test_the_docs_list_the_sensors_keys_as_the_command_has_them(self):
        with open(os.path.join(os.path.dirname(EXAMPLE), "..", "docs", "command.md")) as f:
            table = f.read().split("| key | what |\n|---|---|\n", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(["| `%s` | %s |" % (key.key, key.help) for key in KEYS], table.splitlines())

    def test_power_lines_are_the_sensors_own(self):
        for text, said in (("kitchen = 22:4 power=17\nattic = 22:17\n", "GPIO 17 is a sensor's line and kitchen's "
                            "power line"),
                           ("kitchen = 22:4 power=17\nattic = 22:5 power=17\n", "GPIO 17 powers two sensors: a "
                            "power line a sensor, so that cycling one leaves the others be")):
            self.write("[sensors]\n" + text)
            status, _, err = run("watch", "--config", self.path)
            self.assertEqual((2, "hygrolet: %s\n" % said), (status, err), text)

    def test_a_file_that_cannot_be_read(self):
        os.mkdir(os.path.join(self.dir, "conf.d"))
        with open(os.path.join(self.dir, "latin1.conf"), "wb") as f:
            f.write(b"[sensors]\nk\xfcche = 22:4\n")
        cases = [
            ("missing.conf", 6, "cannot read %s: No such file or directory"),
            ("conf.d", 6, "cannot read %s: Is a directory"),
            ("latin1.conf", 2, "%s: not UTF-8 text (byte 11)"),
            ("/dev/zero", 6, "cannot read %s: longer than 1048576 bytes"),
        ]
        for name, expected, said in cases:
            path = os.path.join(self.dir, name)
            status, _, err = run("watch", "--config", path)
            self.assertEqual((expected, "hygrolet: %s\n" % (said % path)), (status, err), name)


if __name__ == "__main__":
    unittest.main()
