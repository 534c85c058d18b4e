"""The Prometheus endpoint's metrics and its HTTP server. The loop reads the
sensors at their own pace; a scrape only reports what their states say, it
never causes a reading.

Metrics at /metrics, labelled by sensor (TYPE:PIN) and name (the user's
name for it, empty when it has none):
  hygrolet_temperature_celsius
  hygrolet_humidity_ratio                   relative humidity, 0 to 1
  hygrolet_dew_point_celsius, hygrolet_absolute_humidity_grams_per_cubic_meter
                                            where the sensor's settings ask
  hygrolet_reads_total{result="ok"|...}     by what each measurement came to:
                                            ok, or the status's name (no_answer,
                                            checksum, ...) that failed it
  hygrolet_power_cycles_total               for a sensor with a power line
  hygrolet_last_reading_timestamp_seconds   0 before the first reading
and hygrolet_build_info{version, python}, always 1. A page at / says what
this is and links the metrics. A reading's gauges are left out once it is
older than Home Assistant keeps a reading (reader.expire_after): a dead
sensor shows no value; its timestamp and counters stay. Every result a
sensor can come to is there from the start, at 0.
"""
import html
import platform
import socket
import threading
import time
from socketserver import ThreadingMixIn
from typing import TYPE_CHECKING, Any, Callable, Iterable, List, Optional
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer

from prometheus_client import CollectorRegistry, make_wsgi_app
from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily, Metric

from hygrolet_fleet import __version__
from hygrolet_fleet.messages import say
from hygrolet_fleet.errors import ServiceError
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.reader import expire_after
from hygrolet_fleet.sensors import Sensor
from hygrolet_fleet.state import SensorState

if TYPE_CHECKING:
    from _typeshed.wsgi import StartResponse, WSGIApplication, WSGIEnvironment
    from prometheus_client.registry import Collector
else:
    # Older prometheus_client has no such class: to it a collector is
    # whatever has collect().
    Collector = object

SENSOR_LABELS = ["sensor", "name"]


def sensor_labels(sensor: Sensor) -> List[str]:
    return [sensor.key, sensor.name or ""]


class Metrics(Collector):
    """The last reading of each sensor and what its measurements came to,
    made into metrics at each scrape. Its own collector, not
    prometheus_client's Counter, so that no _created series goes out:
    prometheus_client 0.16 (as Debian 12 ships it) can leave them out only by
    an environment variable read when it is first imported."""

    def __init__(self, states: List[SensorState], wall: Callable[[], float] = time.time) -> None:
        self.states = states
        self.wall = wall

    def collect(self) -> Iterable[Metric]:
        build = GaugeMetricFamily("hygrolet_build_info", "The hygrolet version and the Python it runs on",
                                  labels=["version", "python"])
        build.add_metric([__version__, platform.python_version()], 1)
        temperature = GaugeMetricFamily("hygrolet_temperature_celsius", "Temperature of the last reading",
                                        labels=SENSOR_LABELS)
        humidity = GaugeMetricFamily("hygrolet_humidity_ratio", "Relative humidity of the last reading, 0 to 1",
                                     labels=SENSOR_LABELS)
        dew_point = GaugeMetricFamily("hygrolet_dew_point_celsius", "Dew point of the last reading",
                                      labels=SENSOR_LABELS)
        absolute = GaugeMetricFamily("hygrolet_absolute_humidity_grams_per_cubic_meter",
                                     "Absolute humidity of the last reading", labels=SENSOR_LABELS)
        last = GaugeMetricFamily("hygrolet_last_reading_timestamp_seconds",
                                 "When the last reading was taken, seconds since the epoch; 0 before the first",
                                 labels=SENSOR_LABELS)
        reads = CounterMetricFamily("hygrolet_reads", "Measurements taken, by what each came to: ok, or the "
                                    "status that failed it", labels=SENSOR_LABELS + ["result"])
        cycles = CounterMetricFamily("hygrolet_power_cycles", "Times a failing sensor's power was switched off "
                                     "and on again", labels=SENSOR_LABELS)
        for state in self.states:
            sensor = state.sensor
            labels = sensor_labels(sensor)
            # A reading and its count together.
            now = state.snapshot()
            for result, count in sorted(now.counts.items()):
                reads.add_metric(labels + [result], count)
            if sensor.settings.power is not None:
                cycles.add_metric(labels, now.power_cycles)
            reading = now.reading
            # From the start: a sensor that has never read is one an alert can catch.
            last.add_metric(labels, reading.time if reading else 0.0)
            if reading is None or self.wall() - reading.time > expire_after(sensor):
                continue
            # At the frames' resolution, tenths: a float32's 35.099998 is 35.1.
            temperature.add_metric(labels, round(reading.temperature, 1))
            humidity.add_metric(labels, round(reading.humidity / 100.0, 3))
            if reading.dew_point is not None:
                dew_point.add_metric(labels, round(reading.dew_point, 1))
            if reading.absolute_humidity is not None:
                absolute.add_metric(labels, round(reading.absolute_humidity, 1))
        return [build, temperature, humidity, dew_point, absolute, reads, cycles, last]


def landing_page(sensors: List[Sensor]) -> bytes:
    items = "".join("<li>%s (%s)</li>\n" % (html.escape(s.title), s.key) for s in sensors)
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>hygrolet exporter</title></head>\n"
            "<body><h1>hygrolet exporter</h1>\n<p>Version %s, reading:</p>\n<ul>\n%s</ul>\n"
            "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n"
            % (html.escape(__version__), items)).encode()


def application(registry: CollectorRegistry, sensors: List[Sensor]) -> "WSGIApplication":
    """The metrics at /metrics, the landing page at /, and nothing elsewhere:
    a mistyped path is told so rather than given the metrics."""
    metrics = make_wsgi_app(registry)
    page = landing_page(sensors)

    def serve(environ: "WSGIEnvironment", start_response: "StartResponse") -> Iterable[bytes]:
        path = environ.get("PATH_INFO", "")
        if path == "/metrics":
            body: Iterable[bytes] = metrics(environ, start_response)
            return body
        if path == "/":
            start_response("200 OK", [("Content-Type", "text/html; charset=utf-8")])
            return [page]
        start_response("404 Not Found", [("Content-Type", "text/plain; charset=utf-8")])
        return [b"Not found: the metrics are at /metrics\n"]

    return serve


# A connection that sends nothing this long is closed, and its thread ends:
# Prometheus sends its scrape at once, and its scrape timeout is 10 s.
IDLE_TIMEOUT_S = 30.0


class QuietHandler(WSGIRequestHandler):
    timeout = IDLE_TIMEOUT_S

    def log_message(self, format: str, *args: Any) -> None:
        """Nothing: a scrape every few seconds would fill the journal."""


class Server(ThreadingMixIn, WSGIServer):
    """Each request in a thread of its own, which never holds up the exit."""
    daemon_threads = True

    def __init__(self, address: str, port: int) -> None:
        # IPv4 or IPv6, as the address is written: :: listens on both.
        self.address_family = socket.getaddrinfo(address, port, type=socket.SOCK_STREAM)[0][0]
        super().__init__((address, port), QuietHandler)


class Exporter(Output):
    def __init__(self, address: str, port: int) -> None:
        self.address, self.port = address, port
        self.server: Optional[Server] = None

    def start(self, states: List[SensorState]) -> None:
        """Listens, and serves in a thread of its own; ServiceError when it
        cannot listen."""
        registry = CollectorRegistry()
        registry.register(Metrics(states))
        try:
            self.server = Server(self.address, self.port)
        except OSError as error:
            raise ServiceError("cannot listen on %s port %d: %s" % (self.address or "every address", self.port,
                                                                    error.strerror or error))
        self.server.set_app(application(registry, [state.sensor for state in states]))
        threading.Thread(target=self.server.serve_forever, name="hygrolet-http", daemon=True).start()
        # One line, so that the journal shows where to scrape.
        say("serving the metrics of %s on %s port %d (/metrics)"
            % (", ".join(state.sensor.described for state in states), self.address or "every address", self.port))

    def stop(self) -> None:
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
