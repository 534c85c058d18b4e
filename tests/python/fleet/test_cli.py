"""hygrolet read and watch, and the pieces behind them, reading the simulated
board in this process."""
import io
import json
import os
import signal
import subprocess
import sys
import time
import unittest
from contextlib import redirect_stderr, redirect_stdout

import hygrolet
import hygsim
from broker import Broker, free_port
import hygrolet_fleet.outputs
from hygrolet_fleet import __version__, cli
from hygrolet_fleet.filters import Chain
from hygrolet_fleet.outcomes import JUMP, READ, of_status
from hygrolet_fleet.outputs.journal import Journal
from hygrolet_fleet.reader import Reader
from hygrolet_fleet.sensors import MIN_INTERVAL_S, Reading, parse_sensor
from hygrolet_fleet.state import SensorState


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    with redirect_stdout(out), redirect_stderr(err):
        try:
            status = cli.main(list(argv))
        except SystemExit as exit:  # argparse's own usage errors
            status = exit.code
    return status, out.getvalue(), err.getvalue()


class Board(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0)


# Every way a command line ends: its exit status, and the first line it
# writes to standard error, else to standard output.
# A failure writes one line, except where a sensor was reported on the way.
COMMAND_LINES = [
    # argv, hygsim settings, environment, status, first line
    (("read", "22:4"), {}, {}, 0, "temperature 35.1 C, humidity 65.2 % (registers)"),
    (("read", "22", "4"), {}, {}, 0, "temperature 35.1 C, humidity 65.2 % (registers)"),
    (("read", "DHT22:4"), {}, {}, 0, "temperature 35.1 C, humidity 65.2 % (registers)"),
    (("read", "am2302:4"), {}, {}, 0, "temperature 35.1 C, humidity 65.2 % (registers)"),
    (("read", "auto:4"), {}, {}, 0, "temperature 35.1 C, humidity 65.2 % (DHT22, registers)"),
    (("read", "auto:4", "--retries", "1"), dict(fault=hygsim.SILENT), {}, 1,
     "hygrolet: no reading from the sensor on GPIO 4 through the registers after 2 attempts; last: no answer (-3); "
     "check the wiring and the pull-up, and that 4 is the line's BCM number (GPIO 4), not its header pin's"),
    (("diagnose", "auto:4"), {}, {}, 2, "hygrolet: hygrolet diagnose needs the type, 11 or 22: it shows what that "
     "type's decoder sees"),
    (("read", "dht11:4", "--retries", "0"), {}, {}, 1,
     "hygrolet: no reading from a DHT11 on GPIO 4, but the sensor there answers as a DHT22: use type 22"),
    (("read", "11:4", "--retries", "1"), dict(fault=hygsim.SILENT), {}, 1,
     "hygrolet: no reading from the DHT11 on GPIO 4 through the registers after 2 attempts; "
     "last: no answer (-3); check the wiring and the pull-up, and that 4 is the line's BCM number (GPIO 4), "
     "not its header pin's"),
    (("read", "22:4", "--retries", "0"), dict(byte4=0xEF), {}, 1,
     "hygrolet: no reading from the DHT22 on GPIO 4 through the registers after 1 attempts; "
     "last: checksum mismatch (-2); check the wiring and the pull-up"),
    (("read", "22:4", "--retries", "0"), dict(line_held=1), {"HYGROLET_GPIO_SOURCE": "chardev"}, 1,
     "hygrolet: no reading from the DHT22 on GPIO 4 through the chardev (/dev/gpiochip0) after 1 attempts; "
     "last: line busy (-14); another process, or the kernel's dht11 driver, holds the line"),
    (("read", "21:4"), {}, {}, 2, "hygrolet: a sensor type is 11, 22 or auto, not '21'"),
    (("read", "22:54"), {}, {}, 2, "hygrolet: this board has no GPIO line 54 (DHT22 GPIO 54)"),
    (("read", "22", "four"), {}, {}, 2, "hygrolet: a sensor is TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen, "
     "not '22:four'"),
    (("read", "22:99999999999999999999"), {}, {}, 2, "hygrolet: a GPIO line is 0 to 65535, not 99999999999999999999"),
    (("read", "22:4", "--retries", "-1"), {}, {}, 2, "hygrolet read: argument --retries: must be 0 to 100, not -1 (see hygrolet read --help)"),
    # The group helps only where the kernel denied the device.
    (("read", "22:4"), dict(init_fails=1, chip_denied=1), {}, 3,
     "hygrolet: no GPIO access: registers: the simulated board refuses (init_fails); chardev: /dev/gpiochip0: "
     "Permission denied; driver: no device of the kernel's dht11 driver on the SoC's GPIO controller; "
     "add this user to the gpio group (sudo adduser $USER gpio, then log in again), or run as root"),
    (("read", "22:4"), dict(init_fails=1), dict(HYGROLET_GPIO_SOURCE="registers"), 3,
     "hygrolet: no GPIO access: registers: the simulated board refuses (init_fails)"),
    # A variable or option set wrong is named, and is the user's to mend.
    (("read", "22:4"), {}, dict(HYGROLET_GPIO_SOURCE="regsiters"), 2,
     "hygrolet: HYGROLET_GPIO_SOURCE must be registers, chardev or driver, not 'regsiters'"),
    (("read", "22:4"), dict(init_fails=1), dict(HYGROLET_GPIOCHIP="gpiochip7"), 2,
     "hygrolet: no GPIO access: registers: the simulated board refuses (init_fails); chardev: no GPIO chip is "
     "labelled or named 'gpiochip7' (HYGROLET_GPIOCHIP); driver: no device of the kernel's dht11 driver on the SoC's "
     "GPIO controller"),
    (("read", "22:4", "--chip", "gpiochip7"), dict(init_fails=1), {}, 2,
     "hygrolet: no GPIO access: registers: the simulated board refuses (init_fails); chardev: no GPIO chip is "
     "labelled or named 'gpiochip7' (--chip); driver: no device of the kernel's dht11 driver on the SoC's "
     "GPIO controller"),
    # A sensor that never answers is reported, and no reading at all fails.
    (("watch", "22:4", "--count", "3"), dict(fault=hygsim.SILENT), {}, 1,
     "hygrolet: 22:4: no reading in 3 attempts in a row; last: no answer (-3)"),
    # Line 5 has no sensor: the simulated board reads it low.
    (("watch", "22:4", "22:5=attic", "--every", "0", "--count", "6"), {}, {}, 0,
     "hygrolet: attic (22:5): no reading in 3 attempts in a row; last: too few bits (-1)"),
    (("watch", "22:4", "22:5=Küche", "--every", "0", "--count", "6"), {}, {}, 0,
     "hygrolet: Küche (22:5): no reading in 3 attempts in a row; last: too few bits (-1)"),
    (("watch", "22:4", "--every", "0", "--count", "1"), {}, {}, 0, "time,sensor,temperature,humidity,name"),
    (("watch", "22:4", "--every", "inf"), {}, {}, 2,
     "hygrolet watch: argument --every: must be 0 to 86400 seconds, not inf (see hygrolet watch --help)"),
    (("watch", "22:4", "--every", "nan"), {}, {}, 2,
     "hygrolet watch: argument --every: must be 0 to 86400 seconds, not nan (see hygrolet watch --help)"),
    (("watch", "22:4", "--count", "-1"), {}, {}, 2, "hygrolet watch: argument --count: must be 1 to 2147483648, not -1 (see hygrolet watch --help)"),
    (("watch", "22:4", "11:4"), {}, {}, 2, "hygrolet: GPIO 4 is named twice: one sensor a line"),
    (("watch", "22:99"), {}, {}, 2, "hygrolet: this board has no GPIO line 99 (DHT22 GPIO 99)"),
    (("watch", "22:4=kitchen;rm"), {}, {}, 2,
     "hygrolet: a sensor's name is letters, digits, spaces, _ and -, at most 64, not 'kitchen;rm'"),
    (("watch", "22:4=kit\u0085chen"), {}, {}, 2,
     "hygrolet: a sensor's name is letters, digits, spaces, _ and -, at most 64, not 'kit\\x85chen'"),
    (("watch", "22"), {}, {}, 2, "hygrolet: a sensor is TYPE:PIN or TYPE:PIN=NAME, e.g. 22:4=kitchen, not '22'"),
    (("watch",), {}, {}, 2, "hygrolet: no sensors: give them as TYPE:PIN (22:4, or 22:4=kitchen), or name them in the "
     "[sensors] of /etc/hygrolet/hygrolet.conf"),
    (("watch", "22:4", "--evry", "5"), {}, {}, 2,
     "hygrolet watch: unknown option --evry; did you mean --every? (see hygrolet watch --help)"),
    # run feeds what the options name, and nothing when they name none.
    (("run", "22:4", "--format", "csv", "--every", "0", "--count", "1"), {}, {}, 0,
     "time,sensor,temperature,humidity,name"),
    (("run", "22:4"), {}, {}, 2, "hygrolet: nothing to run: name a broker in [mqtt], an address or port in "
     "[exporter], or a format in [watch] of /etc/hygrolet/hygrolet.conf"),
    (("run", "22:4", "--broker", "localhost", "--remove"), {}, {}, 2,
     "hygrolet run: unknown option --remove (see hygrolet run --help)"),
    (("mqtt", "22:4", "--broker", "localhost", "--birth-topic", "ha status"), {}, {}, 2,
     "hygrolet: --birth-topic is topic levels of letters, digits, _ and -, not 'ha status'"),
    (("exporter", "22:4", "--port", "70000"), {}, {}, 2,
     "hygrolet exporter: argument --port: must be 1 to 65535, not 70000 (see hygrolet exporter --help)"),
    (("exporter", "22:60"), {}, {}, 2, "hygrolet: this board has no GPIO line 60 (DHT22 GPIO 60)"),
    (("mqtt", "22:4", "--broker", "localhost", "--queue", "0"), {}, {}, 2,
     "hygrolet mqtt: argument --queue: must be 1 to 1000000, not 0 (see hygrolet mqtt --help)"),
    (("mqtt", "22:4"), {}, {}, 2,
     "hygrolet: no broker: give --broker mqtt://HOST, or broker in the [mqtt] of /etc/hygrolet/hygrolet.conf"),
    # A password is never repeated, however it was given.
    (("mqtt", "22:4", "--broker", "localhost", "--password", "s3cret"), {}, {}, 2,
     "hygrolet mqtt: --password is not taken, as every user of this machine could read it: use "
     "--password-file FILE, or HYGROLET_MQTT_PASSWORD in the environment (see hygrolet mqtt --help)"),
    (("mqtt", "22:4", "--broker", "localhost", "--password=s3cret"), {}, {}, 2,
     "hygrolet mqtt: --password is not taken, as every user of this machine could read it: use "
     "--password-file FILE, or HYGROLET_MQTT_PASSWORD in the environment (see hygrolet mqtt --help)"),
    (("mqtt", "22:4", "--broker", "localhost", "--pass", "s3cret"), {}, {}, 2,
     "hygrolet mqtt: unknown option --pass (see hygrolet mqtt --help)"),
    (("mqtt", "22:4", "--broker", "localhost", "--password-f=s3cret"), {}, {}, 2,
     "hygrolet mqtt: unknown option --password-f; did you mean --password-file? (see hygrolet mqtt --help)"),
]


class Environment:
    """Variables set for a test, and put back after it."""

    def __init__(self, variables):
        self.variables = variables

    def __enter__(self):
        self.saved = dict(os.environ)
        os.environ.update(self.variables)

    def __exit__(self, *exc):
        os.environ.clear()
        os.environ.update(self.saved)


class Read(Board):
    def test_command_lines(self):
        for argv, settings, environ, expected, first in COMMAND_LINES:
            hygsim.reset()
            hygsim.set(real_sleep=0, **settings)
            with Environment(environ):
                status, out, err = run(*argv)
            self.assertEqual(expected, status, (argv, err))
            said = (err or out).splitlines()
            self.assertEqual(first, said[0] if said else "", argv)
            if status and argv[0] != "watch":
                self.assertEqual(1, len(err.splitlines()), (argv, err))
            self.assertNotIn("s3cret", out + err)

    def test_captures_real_time_unless_told_not_to(self):
        try:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
            for argv, during in [(("read", "22", "4"), (os.SCHED_FIFO, 10)),
                                 (("read", "22", "4", "--no-realtime"), (os.SCHED_OTHER, 0)),
                                 (("watch", "--no-realtime", "22:4", "--count", "1"), (os.SCHED_OTHER, 0)),
                                 (("watch", "22:4", "--count", "1"), (os.SCHED_FIFO, 10))]:
                hygsim.reset()
                hygsim.set(real_sleep=0)
                self.assertEqual(0, run(*argv)[0], argv)
                self.assertEqual(during, hygsim.release_policy(), argv)
                self.assertEqual(os.SCHED_OTHER, os.sched_getscheduler(0), argv)
        finally:
            os.environ.pop("HYGROLET_REALTIME", None)

    def test_json(self):
        status, out, _ = run("read", "22", "4", "--json")
        self.assertEqual(0, status)
        reading = json.loads(out)
        self.assertEqual((35.1, 65.2, "22:4", 22, 4, "registers"),
                         (reading["temperature"], reading["humidity"], reading["sensor"], reading["type"],
                          reading["pin"], reading["source"]))

    def test_says_which_source_read_the_line(self):
        hygsim.dht11_device(4)
        status, out, _ = run("read", "22", "4")
        self.assertEqual((0, "temperature 35.1 C, humidity 65.2 % (kernel dht11 driver (iio:device0))\n"),
                         (status, out))
        hygsim.set(fault=hygsim.SILENT)
        status, _, err = run("read", "22", "5", "--retries", "0")
        self.assertEqual(1, status)
        self.assertIn("no reading from the DHT22 on GPIO 5 through the registers after 1 attempts", err)
        # The driver decodes the frame itself: nothing there tells the types apart.
        status, _, err = run("read", "auto:4")
        self.assertEqual((2, "hygrolet: GPIO 4 is read by the kernel dht11 driver (iio:device0), which decodes the "
                          "frame itself: give the sensor's type, 11 or 22, not auto\n"), (status, err))


class Arguments(Board):
    def test_version_and_defaults_in_help(self):
        status, out, _ = run("--version")
        self.assertEqual((0, "hygrolet %s\n" % __version__), (status, out))
        for argv in (("exporter", "--help"), ("mqtt", "--help"), ("watch", "--help")):
            status, out, _ = run(*argv)
            self.assertEqual(0, status, argv)
            flat = " ".join(out.split())
            self.assertNotRegex(flat, r"\(default: [^)]*\) \(default:", argv)
            self.assertNotIn("(default: None)", flat, argv)
        _, out, _ = run("exporter", "--help")
        self.assertIn("(default: 9101)", out)
        self.assertIn("(default: 0.0.0.0)", out)


class Watch(Board):
    def test_formats(self):
        # The name in each, as the user wrote it; a space escaped where a tag needs it.
        expected = {
            "csv": r"^time,sensor,temperature,humidity,name\n"
                   r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,22:4,35\.1,65\.2,kitchen north\n){2}$",
            "json": r'^(\{"humidity": 65\.2, "name": "kitchen north", "pin": 4, "sensor": "22:4", '
                    r'"temperature": 35\.1, "time": "[-\dT:]+Z", "type": 22\}\n){2}$',
            "influx": r"^(dht,sensor=22:4,type=DHT22,pin=4,name=kitchen\\ north temperature=35\.1,humidity=65\.2 "
                      r"\d{19}\n){2}$",
        }
        for fmt, pattern in expected.items():
            status, out, err = run("watch", "22:4=kitchen north", "--format", fmt, "--count", "2", "--every", "0.01")
            self.assertEqual(0, status, err)
            self.assertRegex(out, pattern)

    def test_a_lock_that_cannot_be_taken_ends_with_status_3(self):
        with hygsim.lock_that_cannot_be_taken():
            status, out, err = run("watch", "22:4", "--count", "1")
        self.assertEqual(3, status, err)
        self.assertIn("cannot take GPIO line 4's lock", err)

    def test_a_closed_pipe_ends_quietly(self):
        # As `hygrolet watch 22:4 | head -1`: the reader goes after a line.
        process = subprocess.Popen([sys.executable, "-m", "hygrolet_fleet", "watch", "22:4"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True)
        self.assertEqual("time,sensor,temperature,humidity,name", process.stdout.readline().strip())
        process.stdout.close()
        _, err = process.communicate(timeout=30)
        self.assertEqual(141, process.returncode)
        self.assertEqual("", err)


class Ends(Board):
    """How the command ends when it is stopped, cannot write, or lacks a
    package: one line, or none for Ctrl-C, and a status that says which."""

    def command(self, *argv, **streams):
        # As a terminal starts it: a suite run in a shell's background would
        # hand on SIGINT ignored, and Python then leaves it ignored.
        return subprocess.Popen([sys.executable, "-m", "hygrolet_fleet"] + list(argv), universal_newlines=True,
                                stderr=subprocess.PIPE, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                                **streams)

    def test_ctrl_c_exits_130(self):
        process = self.command("watch", "22:4", stdout=subprocess.PIPE)
        self.assertEqual("time,sensor,temperature,humidity,name", process.stdout.readline().strip())
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=30)
        self.assertEqual((130, ""), (process.returncode, err))
        # Publishing, and serving scrapes.
        broker = Broker()
        broker.start()
        try:
            for argv in (("mqtt", "22:4", "--broker", "mqtt://127.0.0.1:%d" % broker.port),
                         ("exporter", "22:4", "--port", str(free_port()))):
                process = self.command(*argv, stdout=subprocess.PIPE)
                time.sleep(3)
                process.send_signal(signal.SIGINT)
                _, err = process.communicate(timeout=30)
                self.assertEqual(130, process.returncode, (argv, err))
        finally:
            broker.close()

    def test_diagnose_runs_the_diagnostic_tool(self):
        # Found beside the command, else on the PATH: here, the build's.
        built = os.path.dirname(hygrolet.__file__)
        environ = dict(os.environ, PATH=built + os.pathsep + os.environ.get("PATH", ""))
        for argv, status, first in [(("diagnose", "--version"), 0, "hygrolet-diagnose %s" % __version__),
                                    (("diagnose", "--help"), 0, "usage: "),
                                    (("diagnose", "22"), 2, ""),
                                    (("diagnose", "22:4"), 0, "source: registers, line 4\n")]:
            process = self.command(*argv, stdout=subprocess.PIPE, env=environ)
            out, _ = process.communicate(timeout=30)
            self.assertEqual(status, process.returncode, argv)
            self.assertTrue(out.startswith(first), (argv, out))

    def test_a_full_disk_is_one_line(self):
        for argv in (("watch", "22:4", "--count", "1"), ("read", "22:4")):
            with open("/dev/full", "w") as full:
                process = self.command(*argv, stdout=full)
                _, err = process.communicate(timeout=30)
            self.assertEqual((7, "hygrolet: cannot write to standard output: No space left on device\n"),
                             (process.returncode, err), argv)

    def test_a_missing_package_is_named(self):
        cases = [(("mqtt", "22:4", "--broker", "localhost"), "paho", "hygrolet_fleet.outputs.mqtt_publisher",
                  "hygrolet mqtt needs paho-mqtt, which is not installed: sudo apt install python3-paho-mqtt, or "
                  "pip install 'hygrolet[mqtt]' in a virtual environment"),
                 (("exporter", "22:4"), "prometheus_client", "hygrolet_fleet.outputs.metrics",
                  "hygrolet exporter needs prometheus-client, which is not installed: sudo apt install "
                  "python3-prometheus-client, or pip install 'hygrolet[prometheus]' in a virtual environment")]
        for argv, package, importer, said in cases:
            saved = {name: sys.modules.pop(name) for name in list(sys.modules)
                     if name in (package, importer) or name.startswith(package + ".")}
            # As if it were not installed, and the command's module never
            # imported.
            sys.modules[package] = None
            submodule = importer.rsplit(".", 1)[1]
            imported = vars(hygrolet_fleet.outputs).pop(submodule, None)
            try:
                status, _, err = run(*argv)
            finally:
                del sys.modules[package]
                sys.modules.pop(importer, None)
                sys.modules.update(saved)
                if imported is not None:
                    setattr(hygrolet_fleet.outputs, submodule, imported)
            self.assertEqual((2, "hygrolet: %s\n" % said), (status, err))
            self.assertEqual([], hygsim.events())


class Pace(Board):
    def reader(self, *sensors):
        self.assertEqual(1, hygrolet.init())
        now = [0.0]
        reader = Reader(clock=lambda: now[0], sleep=lambda s: now.__setitem__(0, now[0] + s))
        return now, reader, [SensorState(parse_sensor(text, every)) for text, every in sensors]

    def test_each_sensor_at_its_own_interval_never_faster_than_it_allows(self):
        now, reader, states = self.reader(("22:4", 0.5), ("11:4", 0), ("22:4", 5))
        taken = {}
        for _ in range(12):
            state = reader.next_due(states)
            reader.measure(state)
            taken.setdefault(id(state), (state.sensor, []))[1].append(now[0])
        for sensor, times in taken.values():
            gaps = [b - a for a, b in zip(times, times[1:])]
            self.assertTrue(gaps, sensor)
            self.assertGreaterEqual(min(gaps), sensor.interval)
            self.assertGreaterEqual(sensor.interval, MIN_INTERVAL_S[sensor.type])

    def test_one_line_is_one_sensor_whatever_names_it(self):
        # Two names for the sensor on line 4: it is still asked no sooner
        # than it allows after whichever was read last.
        now, reader, states = self.reader(("22:4", 0), ("11:4", 0))
        last = None
        for _ in range(6):
            state = reader.next_due(states)
            reader.measure(state)
            if last is not None:
                self.assertGreaterEqual(now[0] - last[0], MIN_INTERVAL_S[last[1]])
            last = (now[0], state.sensor.type)


class Reports(unittest.TestCase):
    def test_a_failing_sensor_is_reported_at_a_bounded_rate_and_on_recovery(self):
        now = [0.0]
        stream = io.StringIO()
        journal = Journal(stream, clock=lambda: now[0])
        kitchen, attic = (SensorState(parse_sensor(text), clock=lambda: now[0]) for text in ("22:4=kitchen", "11:17"))
        no_answer = of_status(-3)

        def measured(state, outcome):
            state.record(outcome, None)
            journal.measured(state, None)

        # A DHT22 every 2 s failing for 30 min; the attic fails twice only.
        for _ in range(900):
            measured(kitchen, no_answer)
            now[0] += 2.0
        measured(attic, no_answer)
        measured(attic, no_answer)
        for state in (attic, kitchen, kitchen):
            measured(state, READ)
        self.assertEqual(["hygrolet: kitchen (22:4): no reading in 3 attempts in a row; last: no answer (-3)",
                          "hygrolet: kitchen (22:4): no reading in 303 attempts in a row; last: no answer (-3)",
                          "hygrolet: kitchen (22:4): no reading in 603 attempts in a row; last: no answer (-3)",
                          "hygrolet: kitchen (22:4): reading again after 900 failed attempts"],
                         stream.getvalue().splitlines())
        self.assertEqual((1, 2), (attic.snapshot().counts["ok"], kitchen.snapshot().counts["ok"]))


class Jumps(unittest.TestCase):
    def test_drops_a_reading_far_from_the_recent_median(self):
        sensor = parse_sensor("22:4")
        chain = Chain(sensor, reject_jumps=True)
        series = [(21.0, 50.0), (21.1, 50.5), (21.2, 51.0), (85.0, 50.0), (21.3, 2.0), (21.4, 51.2)]
        outcomes = [chain.apply(Reading(sensor, 0.0, t, h, 22))[1] for t, h in series]
        self.assertEqual([READ, READ, READ, JUMP, JUMP, READ], outcomes)


if __name__ == "__main__":
    unittest.main()
