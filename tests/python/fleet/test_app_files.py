"""The Home Assistant app's files (ha-app/, repository.yaml), as the
Supervisor reads them: they parse, the app's version is the command's, every
option has a schema type and a translation, the per-sensor options are the
command's own settings within the command's own ranges, each architecture
has a base image, and the icon and logo are PNGs of the sizes asked."""
import os
import re
import struct
import unittest

import yaml

import hygrolet_fleet
from hygrolet_fleet.sensor_settings import BY_KEY

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
APP = os.path.join(ROOT, "ha-app")

# An option's type as the Supervisor's schema writes it: a bare type, a range
# (either end may be left open), or a list of values; a final ? makes it optional.
NUMBER = r"-?\d*\.?\d+"
SCHEMA_TYPE = re.compile(r"^(?:bool|str|(?:int|float)(?:\((?P<low>%s)?,(?P<high>%s)?\))?|list\([^()|]+(?:\|[^()|]+)*\))\??$"
                         % (NUMBER, NUMBER))
# The sensor's own keys, the ones the command does not take as a setting.
SENSOR_KEYS = {"name", "type", "pin"}


def load(*path):
    with open(os.path.join(ROOT, *path)) as f:
        return yaml.safe_load(f)


def schema_entries(schema, prefix=""):
    """(dotted key, type) for every option, nested ones as sensors.pin; a
    list of dictionaries or a dictionary has None for a type."""
    for key, value in schema.items():
        if isinstance(value, list):
            value = value[0]
        nested = isinstance(value, dict)
        yield prefix + key, None if nested else value
        if nested:
            yield from schema_entries(value, prefix + key + ".")


def translation_entries(translations, prefix=""):
    """(dotted key, its name and description) for every translated option."""
    for key, value in translations.items():
        yield prefix + key, value
        yield from translation_entries(value.get("fields", {}), prefix + key + ".")


class AppFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.config = load("ha-app", "config.yaml")
        cls.translations = load("ha-app", "translations", "en.yaml")["configuration"]

    def test_the_files_the_supervisor_reads_parse(self):
        for path in (("repository.yaml",), ("ha-app", "config.yaml"), ("ha-app", "build.yaml"),
                     ("ha-app", "translations", "en.yaml")):
            with self.subTest(path=os.path.join(*path)):
                self.assertIsInstance(load(*path), dict)
        self.assertTrue(load("repository.yaml")["name"])

    def test_the_app_is_the_commands_version_and_asks_for_gpio_and_mqtt(self):
        self.assertEqual(hygrolet_fleet.__version__, self.config["version"])
        self.assertLessEqual({"aarch64", "armv7"}, set(self.config["arch"]))
        self.assertIs(True, self.config["gpio"])
        self.assertIn("mqtt:need", self.config["services"])

    def test_every_option_has_a_schema_type_and_a_translation(self):
        schema = dict(schema_entries(self.config["schema"]))
        translations = dict(translation_entries(self.translations))
        self.assertEqual(set(schema), set(translations))
        for key, typ in schema.items():
            with self.subTest(option=key):
                if typ is not None:
                    self.assertRegex(typ, SCHEMA_TYPE)
                self.assertTrue(translations[key].get("name"), translations[key])
                self.assertTrue(translations[key].get("description"), translations[key])
        for key in SENSOR_KEYS:
            self.assertFalse(schema["sensors." + key].endswith("?"), key)

    def test_the_default_options_fit_the_schema(self):
        schema = dict(schema_entries(self.config["schema"]))
        for key, _ in schema_entries(self.config["options"]):
            with self.subTest(option=key):
                self.assertIn(key, schema)
        for sensor in self.config["options"]["sensors"]:
            self.assertIn(sensor["type"], ("11", "22", "auto"))

    def test_the_sensor_settings_are_the_commands_within_its_ranges(self):
        offered = {key.replace("_", "-") for key in self.config["schema"]["sensors"][0] if key not in SENSOR_KEYS}
        self.assertEqual(set(BY_KEY), offered, "every setting of the command's, and no other")
        for key, typ in self.config["schema"]["sensors"][0].items():
            if key in SENSOR_KEYS:
                continue
            with self.subTest(option=key):
                self.assertTrue(typ.endswith("?"), "a setting of the command's is optional")
                self.assertNotIn("(-", typ, "a Supervisor before 2026.04 refuses a negative bound")
                setting = BY_KEY[key.replace("_", "-")]
                limits = SCHEMA_TYPE.match(typ)
                if limits.group("low") is None or limits.group("high") is None:
                    continue
                low, high = float(limits.group("low")), float(limits.group("high"))
                words = (lambda v: str(int(v))) if typ.startswith("int") else (lambda v: "%g" % v)
                setting.parse(words(low))
                setting.parse(words(high))
                for beyond in (low - 1, high + 1):
                    self.assertRaises(ValueError, setting.parse, words(beyond))

    def test_each_architecture_has_a_base_and_the_dockerfile_builds_from_it(self):
        self.assertLessEqual(set(self.config["arch"]), set(load("ha-app", "build.yaml")["build_from"]))
        with open(os.path.join(APP, "Dockerfile")) as f:
            instructions = [line for line in f if line.strip() and not line.startswith("#")]
        self.assertTrue(instructions[0].startswith("ARG BUILD_FROM"), instructions[0])
        self.assertTrue(instructions[1].startswith("FROM $BUILD_FROM"), instructions[1])
        # s6-overlay starts CMD with an emptied environment, without the
        # Supervisor's token, unless told to keep it.
        self.assertIn("ENV S6_KEEP_ENV=1", "".join(instructions))

    def test_the_icon_and_logo_are_pngs_of_the_sizes_asked(self):
        for name, size in (("icon.png", (128, 128)), ("logo.png", (250, 100))):
            with self.subTest(image=name):
                with open(os.path.join(APP, name), "rb") as f:
                    head = f.read(24)
                self.assertEqual(b"\x89PNG\r\n\x1a\n", head[:8])
                self.assertEqual(b"IHDR", head[12:16])
                self.assertEqual(size, struct.unpack(">II", head[16:24]))


if __name__ == "__main__":
    unittest.main()
