"""The Prometheus alert rules that docs/command.md gives: promtool accepts them,
and, on series as the exporter writes them, the staleness alert fires for a
sensor whose last reading has grown old and for no other, and the exporter's
alert fires when Prometheus cannot scrape it."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

RULES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "docs", "command.md"))

# Prometheus's unit tests: the series of one exporter at pi:9101 with three
# sensors, kitchen reading until minute 10 and then never again, attic
# reading throughout, and cellar reading until the board restarts at minute
# 10 and never after (the exporter's timestamp is 0 until a first reading);
# and a second exporter that stops answering at minute 10.
SERIES = """
      - series: 'hygrolet_last_reading_timestamp_seconds{instance="pi:9101", job="hygrolet", sensor="22:4", name="kitchen"}'
        values: '0+60x10 600x30'
      - series: 'hygrolet_last_reading_timestamp_seconds{instance="pi:9101", job="hygrolet", sensor="11:17", name="attic"}'
        values: '0+60x40'
      - series: 'hygrolet_last_reading_timestamp_seconds{instance="pi:9101", job="hygrolet", sensor="22:5", name="cellar"}'
        values: '0+60x9 0x31'
      - series: 'up{instance="pi:9101", job="hygrolet"}'
        values: '1x40'
      - series: 'up{instance="cellar:9101", job="hygrolet"}'
        values: '1x10 0x30'
"""
STALE = {"instance": "pi:9101", "job": "hygrolet", "sensor": "22:4", "name": "kitchen"}
NEVER_AFTER_REBOOT = {"instance": "pi:9101", "job": "hygrolet", "sensor": "22:5", "name": "cellar"}
DOWN = {"instance": "cellar:9101", "job": "hygrolet"}


def rules_block():
    with open(RULES) as f:
        blocks = re.findall(r"^```yaml\n(.*?)^```$", f.read(), re.S | re.M)
    if len(blocks) != 1:
        raise AssertionError("docs/command.md has %d yaml blocks, not one: the alert rules" % len(blocks))
    return blocks[0]


def alerts(block):
    """{alert name: (expression, its labels, its annotations)} as the block
    writes them, one key: value a line."""
    found = {}
    for part in re.split(r"^\s*- alert:", block, flags=re.M)[1:]:
        name = part.split("\n", 1)[0].strip()
        expr = re.search(r"^\s*expr: (.*)$", part, re.M).group(1)
        labels, annotations, section = {}, {}, None
        for line in part.splitlines()[1:]:
            key, _, value = line.strip().partition(": ")
            if line.strip() in ("labels:", "annotations:"):
                section = labels if line.strip() == "labels:" else annotations
            elif section is not None and value:
                section[key] = value.strip('"')
        found[name] = (expr, labels, annotations)
    return found


def rendered(annotations, labels):
    """Annotations as Prometheus renders them for these labels."""
    return {key: re.sub(r"\{\{ *\$labels\.(\w+) *\}\}", lambda m: labels.get(m.group(1), ""), value)
            for key, value in annotations.items()}


def expected(alert, at, rule, *firing):
    """One alert_rule_test: `alert` firing at `at` for each of these label
    sets (with the rule's own labels), or, with none, not firing."""
    if not firing:
        return "      - {eval_time: %s, alertname: %s, exp_alerts: []}\n" % (at, alert)
    _, own, annotations = rule
    text = "      - eval_time: %s\n        alertname: %s\n        exp_alerts:\n" % (at, alert)
    for labels in firing:
        everything = dict(labels, **own)
        text += "          - exp_labels: {%s}\n            exp_annotations: {%s}\n" % (
            ", ".join('%s: "%s"' % item for item in sorted(everything.items())),
            ", ".join('%s: "%s"' % item for item in sorted(rendered(annotations, everything).items())))
    return text


class AlertRule(unittest.TestCase):
    def setUp(self):
        self.promtool = shutil.which("promtool")
        if not self.promtool:
            self.fail("promtool is missing: scripts/install-deps.sh installs it (Debian's prometheus)")
        self.dir = tempfile.mkdtemp()
        self.block = rules_block()
        with open(os.path.join(self.dir, "rules.yml"), "w") as f:
            f.write(self.block)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def promtool_says(self, *args):
        run = subprocess.run([self.promtool] + list(args), cwd=self.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True)
        return run.returncode, run.stdout

    def test_promtool_accepts_the_rules(self):
        status, said = self.promtool_says("check", "rules", "rules.yml")
        self.assertEqual(0, status, said)
        self.assertIn("SUCCESS", said)

    def test_fires_for_a_stale_sensor_and_an_exporter_gone(self):
        rules = alerts(self.block)
        stale = [name for name, rule in rules.items() if "hygrolet_last_reading_timestamp_seconds" in rule[0]]
        down = [name for name, rule in rules.items() if rule[0].startswith("up{")]
        self.assertEqual((1, 1), (len(stale), len(down)), rules)
        stale, down = stale[0], down[0]
        # The kitchen's last reading is at minute 10: fresh at 14, stale at 25;
        # the cellar has none since the restart at 10: caught by 25 too. The
        # other exporter answers until minute 10: down at 25.
        checks = (expected(stale, "14m", rules[stale]) +
                  expected(stale, "25m", rules[stale], STALE, NEVER_AFTER_REBOOT) +
                  expected(down, "9m", rules[down]) + expected(down, "25m", rules[down], DOWN))
        with open(os.path.join(self.dir, "test.yml"), "w") as f:
            f.write("rule_files: [rules.yml]\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n"
                    "    input_series:%s    alert_rule_test:\n%s" % (SERIES, checks))
        status, said = self.promtool_says("test", "rules", "test.yml")
        self.assertEqual(0, status, said)
        self.assertIn("SUCCESS", said)


if __name__ == "__main__":
    unittest.main()
