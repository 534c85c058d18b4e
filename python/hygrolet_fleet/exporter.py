"""A Prometheus endpoint. The sensors are read in the background at their own
pace; a scrape only reports the last readings, it never causes one.

Metrics, labelled by sensor (TYPE:PIN):
  hygrolet_temperature_celsius
  hygrolet_humidity_ratio                   relative humidity, 0 to 1
  hygrolet_reads_total{result="ok"|"failed"}
  hygrolet_last_reading_timestamp_seconds
"""
import threading
from typing import List, Optional

from prometheus_client import CollectorRegistry, Counter, Gauge, start_http_server

from hygrolet_fleet.sensors import Sensor, readings


class Metrics:
    def __init__(self, registry: CollectorRegistry) -> None:
        self.temperature = Gauge("hygrolet_temperature_celsius", "Temperature of the last reading",
                                 ["sensor"], registry=registry)
        self.humidity = Gauge("hygrolet_humidity_ratio", "Relative humidity of the last reading, 0 to 1",
                              ["sensor"], registry=registry)
        self.reads = Counter("hygrolet_reads", "Measurements taken", ["sensor", "result"],
                             registry=registry)
        self.last = Gauge("hygrolet_last_reading_timestamp_seconds",
                          "When the last reading was taken, seconds since the epoch", ["sensor"],
                          registry=registry)


def read_forever(sensors: List[Sensor], metrics: Metrics, stop: threading.Event) -> None:
    for sensor in sensors:
        for result in ("ok", "failed"):
            metrics.reads.labels(sensor.name, result)  # present from the start, at 0
    for sensor, reading in readings(sensors, sleep=stop.wait):
        if stop.is_set():
            return
        if reading is None:
            metrics.reads.labels(sensor.name, "failed").inc()
            continue
        metrics.reads.labels(sensor.name, "ok").inc()
        metrics.temperature.labels(sensor.name).set(reading.temperature)
        metrics.humidity.labels(sensor.name).set(reading.humidity / 100.0)
        metrics.last.labels(sensor.name).set(reading.time)


class ReaderThread(threading.Thread):
    """Reads the sensors until stopped; `error` says why it stopped otherwise."""

    def __init__(self, sensors: List[Sensor], metrics: Metrics, stop: threading.Event) -> None:
        super().__init__(name="hygrolet-reader", daemon=True)
        self.sensors, self.metrics, self.stop = sensors, metrics, stop
        self.error: Optional[str] = None

    def run(self) -> None:
        try:
            read_forever(self.sensors, self.metrics, self.stop)
        except Exception as error:  # reported by whoever joins the thread
            self.error = "%s: %s" % (type(error).__name__, error)


def start(sensors: List[Sensor], address: str, port: int,
          stop: Optional[threading.Event] = None) -> ReaderThread:
    """Serves the metrics and reads the sensors in a background thread until
    `stop` is set. Raises OSError when it cannot listen."""
    registry = CollectorRegistry()
    metrics = Metrics(registry)
    start_http_server(port, addr=address, registry=registry)
    reader = ReaderThread(sensors, metrics, stop or threading.Event())
    reader.start()
    return reader
