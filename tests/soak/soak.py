"""The soak: the MQTT publisher and the exporter, each a node of its own on
the simulated board (node.py), for a long run against a real Mosquitto.

While the publisher takes its readings, the broker is restarted every few
thousand of them, a sensor on each node goes silent in bursts (values.py),
and the exporter is scraped without pause. Every few seconds the nodes'
resident memory, open descriptors and threads are sampled. At the end:

- every reading the publisher took reached the subscriber, once and in its
  sensor's order, or was counted by the publisher as dropped or undelivered;
- every scrape gave each sensor's count of readings exactly as its last
  reading says it must be, and no counter went back;
- after the warm-up, memory grew by at most 1 MiB, and descriptors and
  threads did not grow.

Usage: soak.py [--readings N] [--restart-every N] [--samples FILE]
Exit status 0 when every check passed."""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from urllib.request import urlopen

from prometheus_client.parser import text_string_to_metric_families

from broker import Broker, free_port, new_client
from values import answered, number

HERE = os.path.dirname(os.path.abspath(__file__))
NODE = "soak"
PUBLISHER_LINES = (4, 5, 17, 22)
EXPORTER_LINES = (4, 17, 26)
WARM_UP = 0.2            # of the readings: memory is measured from there on
MOST_GROWTH_KIB = 1024
NODES, BROKERS = [], []  # every node and broker started, to be ended whatever happens
STALL_S = 60             # the publisher is stuck if nothing arrives for this long
# The broker's restart, the publisher's reconnect (paho's first try after 1 s,
# then 2, 4...) and the resend of the message in flight, at most.
RESENT_WITHIN_S = 20


def line_of(sensor):
    """22:4 -> 4"""
    return int(sensor.split(":")[1])


class Subscriber:
    """What the broker passes on of the node's states, checked as it comes:
    per line, readings counted, repeated or out of order. QoS 1 sends the
    message in flight again when its acknowledgement was lost in a restart:
    a repeat of a line's latest reading, soon after a restart, is that; any
    other repeat is a reading published twice."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.last = {}  # line: last reading number
        self.seen = {}  # line: reading numbers seen
        self.repeated = 0
        self.doubled = []  # (line, reading number): published twice outside a reconnect
        self.restarted_at = None  # when the broker last came back, monotonic
        self.disorder = []
        self.client = new_client("hygrolet-soak", False)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe("hygrolet/%s/#" % NODE, qos=1)
        self.client.on_message = self.on_message
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.max_inflight_messages_set(1000)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def on_message(self, client, userdata, message):
        if not message.topic.endswith("/state"):
            return
        state = json.loads(message.payload)
        line, n = line_of(state["sensor"]), number(state["temperature"], state["humidity"])
        with self.lock:
            seen = self.seen.setdefault(line, set())
            if n in seen:
                self.repeated += 1
                resent = (n == self.last.get(line) and self.restarted_at is not None
                          and time.monotonic() - self.restarted_at < RESENT_WITHIN_S)
                if not resent:
                    self.doubled.append((line, n))
                return
            seen.add(n)
            if n < self.last.get(line, -1):
                self.disorder.append((line, self.last[line], n))
            self.last[line] = max(n, self.last.get(line, -1))

    def received(self):
        with self.lock:
            return sum(map(len, self.seen.values()))

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Scraper(threading.Thread):
    """Scrapes the exporter until stopped, checking each scrape."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.url = "http://127.0.0.1:%d/metrics" % port
        self.lock = threading.Lock()  # held while a scrape is in flight
        self.stop = threading.Event()
        self.scrapes = 0
        self.faults = []
        self.counts = {}  # (line, result): last count
        self.build_info = False

    def scrape(self):
        with urlopen(self.url, timeout=10) as response:
            text = response.read().decode()
        values, counts = {}, {}
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                if sample.name == "hygrolet_build_info":
                    self.build_info = True
                    continue
                line = line_of(sample.labels["sensor"])
                if sample.name == "hygrolet_reads_total":
                    counts[line, sample.labels["result"]] = sample.value
                elif sample.name in ("hygrolet_temperature_celsius", "hygrolet_humidity_ratio"):
                    values.setdefault(line, {})[sample.name] = sample.value
        for key, count in counts.items():
            if count < self.counts.get(key, 0):
                self.faults.append("%s went back from %d to %d" % (key, self.counts[key], count))
        self.counts = counts
        for line, value in values.items():
            # The last reading says how many came before it.
            n = number(value["hygrolet_temperature_celsius"], value["hygrolet_humidity_ratio"] * 100)
            # Each failure is counted by the status that failed it.
            ok = counts[line, "ok"]
            failed = sum(count for (at, result), count in counts.items() if at == line and result != "ok")
            if ok != answered(line, n + 1) or ok + failed < n + 1:
                self.faults.append("line %d: reading %d with %d ok and %d failed" % (line, n, ok, failed))
        self.scrapes += 1

    def run(self):
        while not self.stop.is_set():
            with self.lock:
                try:
                    self.scrape()
                except OSError as error:
                    self.faults.append("scrape: %s" % error)
            self.stop.wait(0.02)


def status(pid):
    """Resident KiB and threads of a process."""
    found = {}
    with open("/proc/%d/status" % pid) as f:
        for text in f:
            name, _, value = text.partition(":")
            found[name] = value.split()
    if "VmRSS" not in found:  # ended, and not yet waited for
        raise ProcessLookupError(pid)
    return int(found["VmRSS"][0]), int(found["Threads"][0])


def sample(pid, looks=10):
    """Resident KiB, open descriptors and threads of a process. Descriptors
    and threads at their fewest over a few looks 5 ms apart: between two
    measurements (each holds its line's lock open) and scrapes (each has a
    thread and a connection for a moment)."""
    fds, threads = [], []
    for _ in range(looks):
        rss, count = status(pid)
        threads.append(count)
        fds.append(len(os.listdir("/proc/%d/fd" % pid)))
        time.sleep(0.005)
    return rss, min(fds), min(threads)


def hear_interrupts():
    """A node hears SIGINT even when the soak runs in the background of a
    shell, which ignores it there: Python then leaves it ignored too."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def node(work, name, *arguments):
    """A node in a folder of its own: its lines' locks, its statistics and
    its output, in files, since nobody reads a pipe while it runs."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    env = dict(os.environ, HYGROLET_LOCK_DIR=folder,
               PYTHONPATH=os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]))
    with open(os.path.join(folder, "output"), "w") as output:
        NODES.append(subprocess.Popen([sys.executable, os.path.join(HERE, "node.py"), os.path.join(folder, "stats.json")]
                                + list(arguments), stdout=output, stderr=subprocess.STDOUT, env=env,
                                       preexec_fn=hear_interrupts))
    return NODES[-1]


def node_file(work, name, what):
    with open(os.path.join(work, name, what)) as f:
        return f.read()


def spread(values):
    return "%d" % values[0] if min(values) == max(values) else "%d-%d" % (min(values), max(values))


def steady(samples, index, what):
    """A count that does not grow: the fewest of the last third of the
    samples after the warm-up are no more than the most of the first third.
    The broker's connection, there or not while it restarts, moves the count
    by one for seconds at a time, so that either third's median may sit on
    either side; a leak raises every count after it."""
    third = max(1, len(samples) // 3)
    first, last = [s[index] for s in samples[:third]], [s[index] for s in samples[-third:]]
    return ("%s %s, then %s" % (what, spread(first), spread(last)), min(last) <= max(first))


def run(args):

    work = tempfile.mkdtemp(prefix="hygrolet-soak-")
    broker = Broker()
    BROKERS.append(broker)
    with open(broker.config, "a") as f:
        f.write("max_queued_messages 0\n")  # the subscriber's session keeps all while it reconnects
    broker.start()
    subscriber = Subscriber(broker.port)
    port = free_port()
    exporter = node(work, "exporter", "exporter",
                    *["22:%d" % line for line in EXPORTER_LINES], "--every", "0", "--address", "127.0.0.1",
                    "--port", str(port))
    scraper = Scraper(port)
    deadline = time.monotonic() + 20
    while not scraper.counts and time.monotonic() < deadline:
        try:
            scraper.scrape()
        except OSError:
            time.sleep(0.1)
    scraper.start()
    publisher = node(work, "publisher", "mqtt",
                     *["22:%d" % line for line in PUBLISHER_LINES], "--broker", "127.0.0.1:%d" % broker.port,
                     "--node", NODE, "--every", "0", "--count", str(args.readings))

    started = time.monotonic()
    samples, restarts = [], 0
    next_restart = args.restart_every
    rows = ["seconds,readings,publisher_rss_kib,publisher_fds,publisher_threads,"
            "exporter_rss_kib,exporter_fds,exporter_threads"]
    stalled = None
    progress = (0, time.monotonic())
    while publisher.poll() is None:
        received = subscriber.received()
        if received > progress[0]:
            progress = (received, time.monotonic())
        elif time.monotonic() - progress[1] > STALL_S:
            stalled = "no reading arrived for %d s, after %d" % (STALL_S, received)
            publisher.send_signal(signal.SIGINT)  # it says what it lost, and leaves its statistics
            try:
                publisher.wait(30)
            except subprocess.TimeoutExpired:
                publisher.kill()
            break
        if received >= next_restart:
            broker.stop()
            broker.start()
            subscriber.restarted_at = time.monotonic()
            restarts += 1
            next_restart += args.restart_every
        with scraper.lock:
            try:
                row = (time.monotonic() - started, received) + sample(publisher.pid) + sample(exporter.pid)
            except OSError:  # the publisher has just ended
                break
        rows.append("%.1f,%d,%d,%d,%d,%d,%d,%d" % row)
        if received >= WARM_UP * args.readings:
            samples.append(row)
        time.sleep(args.sample_every)
    publisher.wait()
    seconds = time.monotonic() - started
    err = node_file(work, "publisher", "output")
    try:
        taken = json.loads(node_file(work, "publisher", "stats.json"))
    except FileNotFoundError:
        print(err[-3000:])
        print("soak: FAULT: %s; the publisher left no statistics (exit %d)" % (stalled, publisher.returncode))
        return 1
    expected = sum(answered(int(line), count) for line, count in taken["measured"].items())
    lost = re.search(r"(\d+) readings not delivered .* \((\d+) dropped while it was away, (\d+) still waiting\)", err)
    dropped = int(lost.group(2)) + int(lost.group(3)) if lost else 0
    deadline = time.monotonic() + 30
    while subscriber.received() + dropped < expected and time.monotonic() < deadline:
        time.sleep(0.1)
    received = subscriber.received()

    scraper.stop.set()
    scraper.join()
    exporter.send_signal(signal.SIGTERM)
    exporter.wait(30)
    subscriber.close()
    broker.close()
    shutil.rmtree(work)
    if args.samples:
        with open(args.samples, "w") as f:
            f.write("\n".join(rows) + "\n")

    faults = list(scraper.faults) + ([stalled] if stalled else [])
    if stalled:
        print(err[-3000:])
    elif publisher.returncode not in (0, 4) or (publisher.returncode == 4) != bool(lost):
        faults.append("publisher exit %d: %s" % (publisher.returncode, err.strip()))
    if received + dropped != expected:
        faults.append("%d readings taken, %d received, %d counted as dropped" % (expected, received, dropped))
    faults += ["line %d: reading %d after %d" % (line, n, last) for line, last, n in subscriber.disorder]
    faults += ["line %d: reading %d published twice, not after a reconnect" % doubled
               for doubled in subscriber.doubled]
    if not scraper.build_info:
        faults.append("no hygrolet_build_info")
    report = ["soak: %d measurements, %d readings in %.0f s; %d broker restarts; %d scrapes"
              % (args.readings, expected, seconds, restarts, scraper.scrapes),
              "publisher: %d received, %d sent again after a reconnect (QoS 1), %d dropped or undelivered"
              % (received, subscriber.repeated, dropped)]
    if len(samples) < 2:
        faults.append("too few samples after the warm-up: %d" % len(samples))
    else:
        for name, offset in (("publisher", 2), ("exporter", 5)):
            rss = [s[offset] for s in samples]
            growth = max(rss) - rss[0]
            counts = [steady(samples, offset + 1, "descriptors"), steady(samples, offset + 2, "threads")]
            report.append("%s: resident %d KiB after the warm-up, %+d KiB at most (%+d at the end); %s"
                          % (name, rss[0], growth, rss[-1] - rss[0], "; ".join(text for text, _ in counts)))
            if growth > MOST_GROWTH_KIB:
                faults.append("%s grew by %d KiB" % (name, growth))
            faults += ["%s: %s" % (name, text) for text, held in counts if not held]
    print("\n".join(report))
    for fault in faults:
        print("soak: FAULT: %s" % fault)
    print("soak: %s" % ("PASS" if not faults else "FAIL"))
    return 0 if not faults else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readings", type=int, default=100000, help="measurements the publisher takes")
    parser.add_argument("--restart-every", type=int, default=5000, help="readings between broker restarts")
    parser.add_argument("--sample-every", type=float, default=2.0, help="seconds between samples")
    parser.add_argument("--samples", help="CSV file for the samples")
    try:
        return run(parser.parse_args())
    finally:  # whatever happened, no node outlives the soak
        for process in NODES:
            if process.poll() is None:
                process.kill()
        for broker in BROKERS:
            broker.close()


if __name__ == "__main__":
    sys.exit(main())
