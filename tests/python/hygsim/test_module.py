"""The hygrolet module as a script sees it, on the simulated board."""
import inspect
import os
import sys
import threading
import unittest

import hygrolet
import hygsim

START_SIGNAL = [("F", 4, 1), ("W", 4, 1), ("W", 4, 0), ("F", 4, 0)]


class BoardTest(unittest.TestCase):
    def setUp(self):
        hygsim.reset()

    def assertNothingTouched(self):
        self.assertEqual([], hygsim.events())
        self.assertEqual(0, hygsim.level_reads())


class ReadTest(BoardTest):
    def setUp(self):
        BoardTest.setUp(self)
        self.assertEqual(1, hygrolet.init())

    def read(self, sensor_type, pin=4):
        result = hygrolet.read(sensor_type, pin)
        self.assertFalse(hygsim.line_is_output(pin), "line left driven")
        return result

    def test_readings_keep_single_precision(self):
        cases = [
            (22, hygsim.DEFAULT_FRAME, (35.099998474121094, 65.19999694824219)),
            (22, (0x02, 0x8C, 0x80, 0x65, 0x73), (-10.100000381469727, 65.19999694824219)),
            (11, (0x37, 0x00, 0x18, 0x00, 0x4F), (24.0, 55.0)),
            # Two's complement below zero, as some DHT22s send it.
            (22, (0x02, 0x8C, 0xFF, 0xF7, 0x84), (-0.8999999761581421, 65.19999694824219)),
            # The current DHT11's tenths, and its sign.
            (11, (0x37, 0x05, 0x18, 0x07, 0x5B), (24.700000762939453, 55.5)),
            (11, (0x37, 0x00, 0x05, 0x83, 0xBF), (-5.300000190734863, 55.0)),
        ]
        for sensor_type, frame, expected in cases:
            hygsim.set(model=sensor_type)
            hygsim.send(frame)
            result = self.read(sensor_type)
            self.assertEqual(expected, result, "frame %r" % (frame,))
            self.assertIs(tuple, type(result))
            self.assertTrue(all(type(v) is float for v in result))
        self.assertEqual(START_SIGNAL * len(cases), hygsim.events())

    def test_failed_measurement_is_none(self):
        # With the status that last_status() gives for it.
        cases = [
            ("checksum", dict(byte4=0xEF), (-2, "checksum mismatch")),
            ("38 bits", dict(bits=38), (-1, "too few bits")),
            ("no answer", dict(fault=hygsim.SILENT), (-3, "no answer")),
            ("stuck low", dict(fault=hygsim.STUCK_LOW), None),
            ("glitch in a bit", dict(glitch=3000 * 240), None),
            # The checksum holds, but no sensor measures 6553.5 %.
            ("humidity above 100 %", dict(byte0=0xFF, byte1=0xFF, byte2=0x00, byte3=0xF0, byte4=0xEE),
             (-12, "humidity outside 0 to 100 %")),
            ("board too slow", dict(read_cost=20000), (-8, "level read too slow")),
        ]
        for name, settings, status in cases:
            hygsim.reset()
            hygrolet.init()
            hygsim.set(**settings)
            self.assertIsNone(self.read(22), name)
            self.assertEqual(START_SIGNAL, hygsim.events(), name)
            code, message = hygrolet.last_status()
            self.assertLess(code, 0, name)
            self.assertEqual(message, hygrolet.STATUSES[code][1], name)
            self.assertIn(code, hygrolet.FAILURES, name)
            if status is not None:
                self.assertEqual(status, (code, message), name)
        # A reading clears it, in this thread only: another thread's
        # failure is that thread's.
        hygsim.reset()
        hygrolet.init()
        self.assertIsNotNone(self.read(22))
        self.assertEqual((0, "reading"), hygrolet.last_status())
        hygsim.set(fault=hygsim.SILENT)
        other = threading.Thread(target=lambda: hygrolet.read(22, 4))
        other.start()
        other.join()
        self.assertEqual((0, "reading"), hygrolet.last_status())
        # The wrong type, both ways: a DHT22's 35.1 C and 65.2 % are not a
        # DHT11's 2.5 C and 16 %, nor a DHT11's 24 C and 55 % a DHT22's.
        for name, sensor_type, frame in [("DHT22 read as a DHT11", 11, hygsim.DEFAULT_FRAME),
                                         ("DHT11 read as a DHT22", 22, (0x37, 0x00, 0x18, 0x00, 0x4F))]:
            hygsim.reset()
            hygrolet.init()
            hygsim.send(frame)
            self.assertIsNone(self.read(sensor_type), name)
            self.assertEqual(START_SIGNAL, hygsim.events(), name)

    def test_wrong_arguments_raise_type_error(self):
        calls = [
            lambda: hygrolet.read(),
            lambda: hygrolet.read(22),
            lambda: hygrolet.read(22, 4, 1),
            lambda: hygrolet.read("22", 4),
            lambda: hygrolet.read(22, 4.0),
            lambda: hygrolet.read(type=22, pin=4),
        ]
        for call in calls:
            self.assertRaises(TypeError, call)
        self.assertNothingTouched()

    def test_unknown_type_or_line_raises_value_error(self):
        cases = [
            (0, 4, "11"), (21, 4, "22"), (22 + 256, 4, "22"),
            (22, -1, "0 to 53"), (22, 54, "0 to 53"), (22, 260, "0 to 53"),
        ]
        for sensor_type, pin, mentioned in cases:
            try:
                hygrolet.read(sensor_type, pin)
            except ValueError as error:
                self.assertIn(mentioned, str(error))
            else:
                self.fail("read(%d, %d) did not raise ValueError" % (sensor_type, pin))
        self.assertNothingTouched()

    def test_pi5_header_has_lines_0_to_27(self):
        hygsim.set(lines=28)
        for pin in (28, 53):
            try:
                hygrolet.read(22, pin)
            except ValueError as error:
                self.assertIn("0 to 27", str(error))
            else:
                self.fail("read(22, %d) did not raise ValueError" % pin)
        self.assertNothingTouched()
        hygsim.set(line=27)
        self.assertEqual((35.099998474121094, 65.19999694824219), self.read(22, 27))

    def test_sensor_on_another_line(self):
        hygsim.set(line=17)
        self.assertEqual((35.099998474121094, 65.19999694824219), self.read(22, 17))
        self.assertEqual([(c, 17, v) for c, _, v in START_SIGNAL], hygsim.events())


class InitTest(BoardTest):
    def test_read_before_init_raises_runtime_error(self):
        with self.assertRaises(RuntimeError) as raised:
            hygrolet.read(22, 4)
        self.assertIn("init()", str(raised.exception))
        self.assertNothingTouched()

    def test_failed_init_returns_zero_says_why_and_read_raises(self):
        hygsim.set(init_fails=1, chip_denied=1)
        self.assertEqual(0, hygrolet.init())
        # The registers' reason is the GPIO layer's own (hygsim's, or libbcm2835's).
        why = hygrolet.init_error()
        self.assertTrue(why.startswith("no GPIO access: registers: "), why)
        self.assertTrue(why.endswith("; chardev: /dev/gpiochip0: Permission denied; driver: no device of the "
                                     "kernel's dht11 driver on the SoC's GPIO controller"), why)
        self.assertRaises(RuntimeError, hygrolet.read, 22, 4)
        self.assertNothingTouched()
        hygsim.set(init_fails=0)
        self.assertEqual(1, hygrolet.init())
        self.assertIsNone(hygrolet.init_error())

    def test_every_init_runs_the_library_initialisation(self):
        self.assertEqual(1, hygrolet.init())
        self.assertEqual(1, hygrolet.init(5))
        self.assertEqual(1, hygrolet.init("any", "arguments"))
        self.assertEqual(3, hygsim.init_calls())
        hygsim.set(init_fails=1, chip_denied=1)
        self.assertEqual(0, hygrolet.init(5))
        self.assertEqual(4, hygsim.init_calls())
        self.assertRaises(TypeError, lambda: hygrolet.init(pin=4))

    def test_surface(self):
        self.assertEqual(["CAPTURE_TIME", "DHT11", "DHT11_MIN_INTERVAL", "DHT22", "DHT22_MIN_INTERVAL", "FAILURES",
                          "LINE_MOST", "PIN_MAX", "PIN_MIN", "POWER_ON_WAIT", "STATUSES", "STATUS_OK", "claimed", "init",
                          "init_error", "last_status", "power", "read", "source"],
                         [n for n in dir(hygrolet) if not n.startswith("_")])
        # Every status, each with its own name: 0 a reading, then -1 on.
        self.assertEqual((0, ("ok", "reading")), (hygrolet.STATUS_OK, hygrolet.STATUSES[0]))
        self.assertEqual(list(range(-27, 1)), sorted(hygrolet.STATUSES))
        self.assertEqual(len(hygrolet.STATUSES), len({name for name, _ in hygrolet.STATUSES.values()}))
        # Those that raise instead of giving None are the rest.
        rejected = {"bad_type", "bad_pin", "not_mapped", "null_output", "lock_file", "line_request", "driver_gone",
                    "not_drivable"}
        self.assertEqual({code for code, (name, _) in hygrolet.STATUSES.items() if name not in rejected} - {0},
                         hygrolet.FAILURES)
        self.assertEqual((11, 22, 0, 53, 65535, 0.53, 1.0, 2.0, 1.0),
                         (hygrolet.DHT11, hygrolet.DHT22, hygrolet.PIN_MIN, hygrolet.PIN_MAX, hygrolet.LINE_MOST,
                          hygrolet.CAPTURE_TIME, hygrolet.DHT11_MIN_INTERVAL, hygrolet.DHT22_MIN_INTERVAL,
                          hygrolet.POWER_ON_WAIT))
        self.assertEqual("initialize hygrolet", hygrolet.init.__doc__)
        self.assertEqual("temperature and humidity from sensor", hygrolet.read.__doc__)
        self.assertIsNone(hygrolet.__doc__)
        self.assertEqual("hygrolet", hygrolet.__name__)

    @unittest.skipIf(sys.version_info < (3,), "Python 2 has no inspect.signature")
    def test_signatures_are_the_stubs(self):
        only, rest = inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.VAR_POSITIONAL
        cases = [
            (hygrolet.read, [("type", only), ("pin", only)]),
            (hygrolet.init, [("args", rest)]),
            (hygrolet.power, [("pin", only), ("on", only)]),
            (hygrolet.source, [("pin", only)]),
            (hygrolet.last_status, []),
            (hygrolet.init_error, []),
        ]
        for function, parameters in cases:
            self.assertEqual(parameters, [(p.name, p.kind) for p in inspect.signature(function).parameters.values()],
                             function.__name__)


class PowerTest(BoardTest):
    def test_a_hung_sensor_answers_once_its_power_line_is_cycled(self):
        # The power line stays driven, and locked, until this process ends.
        with hygsim.locks_apart():
            hygsim.set(real_sleep=0, fault=hygsim.HUNG, power_line=17)
            self.assertEqual(1, hygrolet.init())
            self.assertIsNone(hygrolet.read(22, 4))
            hygrolet.power(17, False)
            hygsim.wait(2.0)
            hygrolet.power(17, True)
            hygsim.wait(hygrolet.POWER_ON_WAIT)
            self.assertEqual((35.099998474121094, 65.19999694824219), hygrolet.read(22, 4))
            self.assertEqual(1, hygsim.power_cycles())


class ChardevTest(BoardTest):
    """Without the registers, init() opens the kernel's GPIO character device."""

    def setUp(self):
        BoardTest.setUp(self)
        self.environ = dict(os.environ)
        hygsim.set(init_fails=1)

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.environ)

    def test_reads_through_the_character_device(self):
        self.assertEqual(1, hygrolet.init())
        self.assertEqual((35.099998474121094, 65.19999694824219), hygrolet.read(22, 4))
        # A line with no history yet: two captures that agree.
        self.assertEqual(START_SIGNAL * 2, hygsim.events())
        self.assertEqual(0, hygsim.level_reads())

    def test_lines_are_the_chips(self):
        hygsim.set(chips=2)
        os.environ["HYGROLET_GPIOCHIP"] = "gpiochip1"  # an 8-line expander
        self.assertEqual(1, hygrolet.init())
        with self.assertRaises(ValueError) as raised:
            hygrolet.read(22, 8)
        self.assertIn("lines 0 to 7", str(raised.exception))
        self.assertEqual(["chardev (/dev/gpiochip1)", None, None],
                         [hygrolet.source(line) for line in (7, 8, -1)])
        self.assertNothingTouched()

    def test_a_line_without_edge_detection_raises(self):
        hygsim.set(no_edges=1)
        self.assertEqual(1, hygrolet.init())
        with self.assertRaises(OSError) as raised:
            hygrolet.read(22, 4)
        self.assertIn("edge detection", str(raised.exception))
        self.assertFalse(hygsim.line_is_output(4), "line left driven")


if __name__ == "__main__":
    unittest.main()
