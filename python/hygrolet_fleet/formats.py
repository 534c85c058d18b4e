"""Readings as lines of text: CSV, JSON, or InfluxDB line protocol. JSON and
InfluxDB carry the derived values where a sensor's settings ask for them; CSV
keeps its five columns, whatever the settings."""
import json
import time
from typing import Dict

from hygrolet_fleet.sensors import Reading

FORMATS = ("csv", "json", "influx")
# The name last, so that a reader of the older four columns still finds them.
CSV_HEADER = "time,sensor,temperature,humidity,name"


def iso_time(seconds: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def as_dict(reading: Reading) -> Dict[str, object]:
    # The sensors resolve tenths; single precision carries a little noise below.
    # A named sensor's name too, as the MQTT state carries it.
    named: Dict[str, object] = {"name": reading.sensor.name} if reading.sensor.name else {}
    return {
        **named,
        **derived(reading),
        "time": iso_time(reading.time),
        "sensor": reading.sensor.key,
        "type": reading.type,
        "pin": reading.sensor.line,
        "temperature": round(reading.temperature, 1),
        "humidity": round(reading.humidity, 1),
    }


def derived(reading: Reading) -> Dict[str, float]:
    """The derived values that the sensor's settings ask for, in tenths."""
    values = (("dew_point", reading.dew_point), ("absolute_humidity", reading.absolute_humidity))
    return {key: round(value, 1) for key, value in values if value is not None}


def line(reading: Reading, fmt: str) -> str:
    if fmt == "json":
        return json.dumps(as_dict(reading), sort_keys=True)
    if fmt == "influx":
        # measurement,tags fields timestamp(ns). A tag may not be empty, and
        # a name's spaces are escaped; nothing else in a tag needs it.
        named = ",name=%s" % reading.sensor.name.replace(" ", "\\ ") if reading.sensor.name else ""
        more = "".join(",%s=%.1f" % item for item in sorted(derived(reading).items()))
        return "dht,sensor=%s,type=DHT%s,pin=%d%s temperature=%.1f,humidity=%.1f%s %d" % (
            reading.sensor.key, reading.type, reading.sensor.line, named,
            reading.temperature, reading.humidity, more, int(reading.time * 1e9))
    return "%s,%s,%.1f,%.1f,%s" % (iso_time(reading.time), reading.sensor.key, reading.temperature,
                                   reading.humidity, reading.sensor.name or "")
