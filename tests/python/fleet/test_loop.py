"""The reading loop on the simulated board, on a clock of the test's own: what
each output is told, the pace and retries within an interval, a type found
from the answers, and a hung sensor powered off and on again."""
import io
import random
import unittest
from unittest import mock

import hygrolet
import hygsim
from hygrolet_fleet.errors import BrokerError
from hygrolet_fleet.loop import Loop
from hygrolet_fleet.outcomes import READ, of_status
from hygrolet_fleet.outputs.journal import Journal
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.power import POWER_OFF_S
from hygrolet_fleet.sensor_settings import parse_settings
from hygrolet_fleet.sensors import parse_sensor
from hygrolet_fleet.state import SensorState

DHT11_FRAME = (45, 0, 23, 4, 72)  # 45 %, 23.4 C
# A DHT22's 25.8 % and 0.5 C: as a DHT11's, 1.2 % and 0.5 C, plausible too.
EITHER_FRAME = (0x01, 0x02, 0x00, 0x05, 0x08)


class Clock:
    """Monotonic time that passes only when the loop sleeps."""

    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


class Record(Output):
    """An output that keeps what it is told."""

    def __init__(self, clock):
        self.clock = clock
        self.calls = []  # the interface's calls, in order
        self.seen = []  # (time, outcome name)
        self.readings = []
        self.cycles = 0

    def start(self, states):
        self.calls.append("start")

    def measured(self, state, reading):
        self.calls.append("measured")
        self.seen.append((round(self.clock(), 3), state.last.name))
        self.readings.append(reading)

    def power_cycled(self, state):
        self.calls.append("power_cycled")
        self.cycles += 1

    def stop(self):
        self.calls.append("stop")


class Outputs(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0)
        self.assertEqual(1, hygrolet.init())

    def test_every_output_is_told_alike_once_a_measurement(self):
        clock = Clock()
        first, second = Record(clock), Record(clock)
        sensors = [parse_sensor("22:4=kitchen", 60), parse_sensor("22:5", 60)]  # nothing answers on 5
        Loop(sensors, [first, second], clock=clock, sleep=clock.sleep).run(count=6)
        self.assertEqual(["start"] + ["measured"] * 6 + ["stop"], first.calls)
        self.assertEqual((first.seen, first.readings), (second.seen, second.readings))
        # Each sensor read once in its interval: line 4 at 0 and 60, the
        # silent line 5 four times in the first.
        self.assertEqual([(0, "ok"), (0.0, "too_few_bits"), (2.0, "too_few_bits"), (4.0, "too_few_bits"),
                          (6.0, "too_few_bits"), (60, "ok")], [(round(at), name) for at, name in first.seen])
        self.assertEqual([("kitchen", 35.1, 65.2)] * 2, [(r.sensor.name, round(r.temperature, 1),
                                                         round(r.humidity, 1)) for r in first.readings if r])

    def test_an_output_that_fails_ends_the_loop_and_every_output_stops(self):
        clock = Clock()
        record = Record(clock)

        class Refused(Record):
            def measured(self, state, reading):
                raise BrokerError("refused")

        failing = Refused(clock)
        with self.assertRaises(BrokerError):
            Loop([parse_sensor("22:4")], [record, failing], clock=clock, sleep=clock.sleep).run(count=3)
        self.assertEqual(["start", "measured", "stop"], record.calls)
        self.assertEqual(["start", "stop"], failing.calls)


class Measuring(unittest.TestCase):
    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0)
        self.assertEqual(1, hygrolet.init())
        self.clock = Clock()
        self.record = Record(self.clock)

    def run_loop(self, sensor, count, answers=None):
        """The loop's measurements of `sensor`; `answers`, if given, says for
        each measurement in turn whether the sensor answers it."""
        real_read = hygrolet.read
        calls = []

        def read(sensor_type, line):
            if answers is not None:
                hygsim.set(fault=0 if answers[len(calls)] else hygsim.SILENT)
            calls.append(sensor_type)
            return real_read(sensor_type, line)

        with mock.patch.object(hygrolet, "read", read):
            self.loop = Loop([sensor], [self.record], sleep=self.clock.sleep, clock=self.clock)
            state, = self.loop.run(count)
        return self.record.readings, calls, state

    def test_a_failed_attempt_is_retried_within_the_interval(self):
        cases = [
            # Two attempts in a row fail each minute: the reading still comes,
            # 4 s in, and the readings stay a minute apart.
            ([False, False, True] * 3, [(0, "no_answer"), (2, "no_answer"), (4, "ok"), (60, "no_answer"),
                                        (62, "no_answer"), (64, "ok"), (120, "no_answer"), (122, "no_answer"),
                                        (124, "ok")]),
            # A dead sensor is asked four times a minute, not without end.
            ([False] * 8, [(0, "no_answer"), (2, "no_answer"), (4, "no_answer"), (6, "no_answer"),
                           (60, "no_answer"), (62, "no_answer"), (64, "no_answer"), (66, "no_answer")]),
            ([True] * 3, [(0, "ok"), (60, "ok"), (120, "ok")]),
        ]
        for answers, expected in cases:
            self.setUp()
            self.run_loop(parse_sensor("22:4", 60), len(answers), answers)
            self.assertEqual(expected, self.record.seen, answers)

    def test_auto_finds_the_type_and_never_gives_a_reading_of_the_other(self):
        cases = [
            # A DHT22's frame read as a DHT11's rules the DHT11 out; twice decides.
            (22, hygsim.DEFAULT_FRAME, [22, 11, 11, 22, 22], ["detecting"] * 3 + ["ok", "ok"], 22, (35.1, 65.2)),
            # A DHT11's frame read as a DHT22's says more than 100 %.
            (11, DHT11_FRAME, [22, 22, 11, 11, 11], ["detecting", "detecting", "ok", "ok", "ok"], 11, (23.4, 45.0)),
            # A frame both could send: kept back, and the type left open.
            (22, EITHER_FRAME, [22, 11, 22, 11, 22], ["detecting"] * 5, None, None),
        ]
        for model, frame, read_as, outcomes, found, values in cases:
            self.setUp()
            hygsim.set(model=model)
            hygsim.send(frame)
            got, calls, state = self.run_loop(parse_sensor("auto:4", 0), 5)
            self.assertEqual((read_as, outcomes, found), (calls, [name for _, name in self.record.seen], state.type),
                             frame)
            readings_given = {(round(r.temperature, 1), round(r.humidity, 1)) for r in got if r is not None}
            self.assertEqual(set() if values is None else {values}, readings_given, frame)

    def test_auto_over_the_frames_each_type_sends(self):
        # Frames across each sensor's range, the DHT22's low humidities and
        # temperatures near 0 C, where its frames can be a DHT11's too, more
        # often: every reading given is the sensor's own, of the type found.
        rng = random.Random(22)

        def dht22():
            humidity = rng.choice([rng.randrange(0, 1001), rng.randrange(0, 40)])
            temperature = rng.choice([rng.randrange(-400, 801), rng.randrange(-10, 40)])
            raw = abs(temperature) | (0x8000 if temperature < 0 else 0)
            return (humidity >> 8, humidity & 0xFF, raw >> 8, raw & 0xFF), (temperature / 10, humidity / 10)

        def dht11():
            humidity, temperature = rng.randrange(50, 960), rng.randrange(-200, 601)
            low = abs(temperature) % 10 | (0x80 if temperature < 0 else 0)
            return (humidity // 10, humidity % 10, abs(temperature) // 10, low), (temperature / 10, humidity / 10)

        for model, frame_of in ((22, dht22), (11, dht11)):
            for _ in range(150):
                self.setUp()
                data, values = frame_of()
                hygsim.set(model=model)
                hygsim.send(data + (sum(data) & 0xFF,))
                got, _, state = self.run_loop(parse_sensor("auto:4", 0), 5)
                given = [(round(r.temperature, 1), round(r.humidity, 1)) for r in got if r is not None]
                self.assertIn(state.type, (model, None), data)
                self.assertEqual([values] * len(given), given, data)
                if state.type is None:
                    self.assertEqual([], given, data)

    def test_a_type_that_changes_is_a_fault_and_nothing_is_read_after(self):
        # After the swap, frames of the other type: the first refused as
        # that type's; the next decode as plausible readings of the type
        # found (26.0 % at 26.0 C reads as a DHT11's 1.4 % at 1.4 C).
        cases = [(22, hygsim.DEFAULT_FRAME, 11, [DHT11_FRAME, (50, 0, 20, 0, 70)]),
                 (11, DHT11_FRAME, 22, [hygsim.DEFAULT_FRAME, (1, 4, 1, 4, 10), (2, 3, 0, 0x82, 0x87)])]
        for model, frame, swapped, frames in cases:
            self.setUp()
            hygsim.set(model=model)
            hygsim.send(frame)
            _, _, state = self.run_loop(parse_sensor("auto:4=cellar", 0), 5)
            self.assertEqual(model, state.type)
            hygsim.set(model=swapped)
            stream = io.StringIO()
            self.loop.outputs.append(Journal(stream, clock=self.clock))
            for data in frames:
                hygsim.send(data)
                self.loop.run(2)
            self.assertEqual([None] * 2 * len(frames), self.record.readings[5:], frames)
            said = stream.getvalue().splitlines()
            self.assertEqual("hygrolet: cellar (auto:4): found to be a DHT%d, it now answers as the other type; its "
                             "readings are refused until hygrolet is restarted: was the sensor changed?" % model,
                             said[0])
            self.assertEqual(1, sum("was the sensor changed" in line for line in said), said)


class GoodShare(unittest.TestCase):
    def test_over_the_last_hour(self):
        clock = Clock()
        state = SensorState(parse_sensor("22:4"), clock=clock)
        self.assertIsNone(state.snapshot().good_share)
        shares = []
        # A reading every 2 s: a dead half hour, then an hour of readings.
        for minute, outcome in [(m, of_status(-3)) for m in range(30)] + [(m, READ) for m in range(30, 90)]:
            for _ in range(30):
                state.record(outcome, None)
                clock.sleep(2.0)
            if minute in (29, 59, 74, 89):
                shares.append(round(state.snapshot().good_share, 1))
        self.assertEqual([0.0, 50.0, 75.0, 100.0], shares)
        counts = state.snapshot().counts
        self.assertEqual((1800, 900), (counts.pop("ok"), counts.pop("no_answer")))
        self.assertEqual({0}, set(counts.values()))


class Power(unittest.TestCase):
    """A hung sensor on the simulated board, its VCC fed from GPIO 17. The
    loop's sleeps pass on the board's clock too: the power is off for the
    board's seconds."""

    def setUp(self):
        hygsim.reset()
        hygsim.set(real_sleep=0, power_line=17)
        self.assertEqual(1, hygrolet.init())

    def test_a_hung_sensor_reads_again_after_one_power_cycle(self):
        sensor = parse_sensor("22:4=kitchen", 0, settings=parse_settings(["power=17", "power-after=3"]))
        stream = io.StringIO()
        clock = Clock()
        journal = Journal(stream, clock=clock)
        record = Record(clock)

        def sleep(seconds):
            clock.sleep(seconds)
            hygsim.wait(seconds)

        class Hangs(Record):
            """After the first reading, the sensor hangs."""
            def measured(self, state, reading):
                if not self.seen:
                    hygsim.set(fault=hygsim.HUNG)
                super().measured(state, reading)

        with hygsim.locks_apart():
            Loop([sensor], [journal, record, Hangs(clock)], sleep=sleep, clock=clock).run(6)
        got = record.readings
        # One reading, three failures, one cycle, then readings again; the
        # power was off for 2 s, and back on the sensor's second before.
        self.assertEqual([(1, "ok"), (3, "no_answer"), (5, "no_answer"), (7, "no_answer"), (10, "ok"), (12, "ok")],
                         [(round(at), name) for at, name in record.seen])
        self.assertEqual((1, 1), (record.cycles, hygsim.power_cycles()))
        self.assertEqual((35.1, 65.2), (round(got[-1].temperature, 1), round(got[-1].humidity, 1)))
        self.assertIn("hygrolet: kitchen (22:4): no reading in 3 attempts in a row: switched its power (GPIO 17) "
                      "off for %g s and on again (1 times so far)" % POWER_OFF_S, stream.getvalue())

    def test_a_dead_sensor_is_cycled_less_and_less_often(self):
        # A sensor that no cycle mends: four attempts an interval still, and
        # a cycle at most a minute after the last, then two, four...
        hygsim.set(fault=hygsim.SILENT)
        cases = [("power-after=2", 60, [6, 66, 186, 426]), ("power-after=1", 60, [4, 64, 184, 424]),
                 ("power-after=5", 0, [12, 73])]
        for words, every, cycles in cases:
            clock = Clock()
            record = Record(clock)
            cycled = []
            record.power_cycled = lambda state: cycled.append(round(clock()))

            def sleep(seconds):
                clock.sleep(seconds)
                hygsim.wait(seconds)

            sensor = parse_sensor("22:4", every, settings=parse_settings(["power=17", words]))
            with hygsim.locks_apart():
                Loop([sensor], [record], sleep=sleep, clock=clock).run(60)
            self.assertEqual(cycles, cycled, words)
            if every:
                per_interval = [sum(1 for at, _ in record.seen if start <= at < start + every)
                                for start in range(0, 600, every)]
                self.assertEqual({4}, set(per_interval), words)


if __name__ == "__main__":
    unittest.main()
