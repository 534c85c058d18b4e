"""Readings as lines of text: CSV, JSON, or InfluxDB line protocol."""
import json
import time
from typing import Dict

from hygrolet_fleet.sensors import Reading

FORMATS = ("csv", "json", "influx")
CSV_HEADER = "time,sensor,temperature,humidity"


def iso_time(seconds: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def as_dict(reading: Reading) -> Dict[str, object]:
    # The sensors resolve tenths; single precision carries a little noise below.
    return {
        "time": iso_time(reading.time),
        "sensor": reading.sensor.name,
        "type": reading.sensor.type,
        "pin": reading.sensor.pin,
        "temperature": round(reading.temperature, 1),
        "humidity": round(reading.humidity, 1),
    }


def line(reading: Reading, fmt: str) -> str:
    if fmt == "json":
        return json.dumps(as_dict(reading), sort_keys=True)
    if fmt == "influx":
        # measurement,tags fields timestamp(ns); tag values here need no escaping.
        return "dht,sensor=%s,type=DHT%d,pin=%d temperature=%.1f,humidity=%.1f %d" % (
            reading.sensor.name, reading.sensor.type, reading.sensor.pin,
            reading.temperature, reading.humidity, int(reading.time * 1e9))
    return "%s,%s,%.1f,%.1f" % (iso_time(reading.time), reading.sensor.name, reading.temperature,
                                reading.humidity)
