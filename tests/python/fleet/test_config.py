"""The configuration file as the command reads it: its sensors and options,
the command line over it, and each mistake in one line naming the file and
the line."""
import os
import shutil
import tempfile
import unittest

import hygsim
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

    def test_mistakes_name_the_file_and_the_line(self):
        cases = [
            ("[sensors]\nkitchen = 22:4\n[hygrolet]\nevery = soon\n",
             "4: [hygrolet] every: 'soon' is not a number"),
            ("[sensors]\nkitchen = 23:4\n", "2: [sensors] kitchen: a sensor type is 11 or 22, not '23'"),
            ("[sensors]\nkitchen = 22:4\nattic = 22:4\n", None),  # the command's own check, below
            ("[sensors]\nkitchen = 22:4\nkitchen = 11:17\n", "3: kitchen set twice in [sensors]"),
            ("kitchen = 22:4\n", "1: a line before the first [section]"),
            ("[sensors]\nkitchen 22:4\n", "2: not NAME = VALUE nor a [section]: kitchen 22:4"),
            ("[sensors]\nkitchen = 22:4\n[hygorlet]\nevery = 5\n",
             "3: no section [hygorlet]; there are [sensors] and [hygrolet], [mqtt], [exporter]"),
            ("[sensors]\nkitchen = 22:4\n[exporter]\nprot = 9101\n", "4: [exporter] takes address, port, not prot"),
            ("[sensors]\nkitchen = 22:4\n[exporter]\nport = 99999\n",
             "4: [exporter] port: must be 1 to 65535, not 99999"),
            ("[sensors]\nkitchen = 22:4\n[hygrolet]\nrealtime = maybe\n",
             "4: [hygrolet] realtime: must be yes or no, not 'maybe'"),
            # Lines as an editor counts them: a form feed is within one.
            ("[sensors]\nkitchen = 22:4 \x0c\n[hygrolet]\nevery = soon\n",
             "4: [hygrolet] every: 'soon' is not a number"),
            # What the file says is repeated, its control characters escaped.
            ("[sensors]\nkitchen = 22:4\n[\x1b]0;pwned\x07]\n",
             "3: no section [\\x1b]0;pwned\\x07]; there are [sensors] and [hygrolet], [mqtt], [exporter]"),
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
