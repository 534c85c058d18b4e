"""`hygrolet app`, the Home Assistant app's entry: the sensors from the
options the Supervisor writes (/data/options.json), the broker from the
Supervisor's MQTT service, and the one reading loop with the MQTT output.

A mistake in the options is one line naming the option, then exit status 2;
a service or a broker not up yet is waited for, and said once."""
import argparse
import http.client
import json
import signal
import os
import time
import urllib.error
import urllib.request
from typing import Any, Callable, Dict, List, Optional

from hygrolet_fleet.errors import BrokerError, BrokerRefused, FileError, UsageError
from hygrolet_fleet.exits import Exit
from hygrolet_fleet.identity import STATE_DIR_VARIABLE
from hygrolet_fleet.loop import Stopped, on_sigterm
from hygrolet_fleet.messages import say
from hygrolet_fleet.outputs import mqtt
from hygrolet_fleet.outputs.mqtt_settings import NODE, PASSWORD_VARIABLE
from hygrolet_fleet.outputs.output import Output
from hygrolet_fleet.sensor_settings import BY_KEY, parse_settings
from hygrolet_fleet.sensors import Sensor, one_a_line, parse_type, sensor
from hygrolet_fleet.session import measure
from hygrolet_fleet.state import SensorState
from hygrolet_fleet.values import EVERY_DEFAULT_S, seconds

OPTIONS_VARIABLE, OPTIONS_PATH = "HYGROLET_APP_OPTIONS", "/data/options.json"
SUPERVISOR_VARIABLE, SUPERVISOR_URL = "HYGROLET_SUPERVISOR_URL", "http://supervisor"
TOKEN_VARIABLE = "SUPERVISOR_TOKEN"
# The app's own storage, kept across restarts and updates.
APP_STATE_DIR = "/data"
# A sensor's keys in the options, besides its settings (sensor_settings.py's
# keys, with _ for -).
SENSOR_KEYS = ("name", "type", "pin")
# Between two tries at a service or a broker not up yet.
RETRY_S = 10.0
ANSWER_MOST_BYTES = 1 << 16
# The Supervisor's answers to a token it does not take.
REFUSED_TOKEN = (401, 403)


def read_options(path: str) -> Dict[str, Any]:
    try:
        with open(path, "rb") as f:
            data = f.read(ANSWER_MOST_BYTES + 1)
    except OSError as error:
        raise FileError("cannot read the app's options %s: %s" % (path, error.strerror or error))
    if len(data) > ANSWER_MOST_BYTES:
        raise FileError("the app's options %s are over %d bytes" % (path, ANSWER_MOST_BYTES))
    try:
        options = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError) as error:
        raise UsageError("the app's options %s are not JSON: %s" % (path, error))
    if not isinstance(options, dict):
        raise UsageError("the app's options %s are not an object of options" % path)
    return options


def words(value: Any) -> str:
    """An option's value as the configuration file writes it."""
    if isinstance(value, bool):
        return "yes" if value else "no"
    return str(value)


def one_sensor(item: Any, every: float) -> Sensor:
    if not isinstance(item, dict):
        raise ValueError("is not a sensor: it has name, type and pin")
    missing = [key for key in SENSOR_KEYS if item.get(key) in (None, "")]
    if missing:
        raise ValueError("has no %s" % " and no ".join(missing))
    settings = []
    for key, value in sorted(item.items()):
        if key in SENSOR_KEYS or value is None:
            continue
        word = key.replace("_", "-")
        if word not in BY_KEY:
            raise ValueError("has %s, not one of %s" % (key, ", ".join(SENSOR_KEYS + tuple(
                k.replace("-", "_") for k in BY_KEY))))
        settings.append("%s=%s" % (word, words(value)))
    pin = item["pin"]
    if isinstance(pin, bool) or not isinstance(pin, int):
        raise ValueError("pin: %r is not a whole number" % pin)
    return sensor(parse_type(words(item["type"])), pin, words(item["name"]), parse_settings(settings), every)


def sensors_from(options: Dict[str, Any]) -> List[Sensor]:
    """The sensors the options name; UsageError names the option that is
    wrong, and what is."""
    try:
        every = seconds(words(options.get("every", EVERY_DEFAULT_S)))
    except ValueError as error:
        raise UsageError("option every: %s" % error)
    items = options.get("sensors")
    if not isinstance(items, list) or not items:
        raise UsageError("option sensors: name at least one sensor, with its name, type and pin")
    found = []
    for index, item in enumerate(items):
        where = "sensors[%d]" % index
        try:
            found.append(one_sensor(item, every))
        except ValueError as error:
            name = item.get("name") if isinstance(item, dict) else None
            raise UsageError("option %s%s: %s" % (where, " (%s)" % name if name else "", error))
    try:
        one_a_line(found)
    except ValueError as error:
        raise UsageError("option sensors: %s" % error)
    return found


def node_from(options: Dict[str, Any]) -> Optional[str]:
    """The board's name in the topics, if the options give one."""
    node = options.get("node")
    if node in (None, ""):
        return None
    if not isinstance(node, str) or not NODE.fullmatch(node):
        raise UsageError("option node: letters, digits, _ and - only, not %r" % (node,))
    return node


def mqtt_service(url: str, token: Optional[str]) -> Dict[str, Any]:
    """The broker the Supervisor gives the app: host, port, ssl, username,
    password. OSError while the service is not up; UsageError without a
    token, which only the Supervisor gives."""
    if not token:
        raise UsageError("no %s: hygrolet app runs as a Home Assistant app, which the Supervisor starts with one "
                         "(the app's config.yaml asks for the mqtt service)" % TOKEN_VARIABLE)
    try:
        request = urllib.request.Request(url.rstrip("/") + "/services/mqtt",
                                         headers={"Authorization": "Bearer %s" % token})
    except ValueError as error:
        raise UsageError("%s is no address of the Supervisor: %s" % (SUPERVISOR_VARIABLE, error))
    try:
        with urllib.request.urlopen(request, timeout=RETRY_S) as answer:
            body = json.loads(answer.read(ANSWER_MOST_BYTES).decode("utf-8"))
    except urllib.error.HTTPError as error:
        if error.code in REFUSED_TOKEN:
            # No wait mends a token refused: it is the Supervisor's to give.
            raise UsageError("the Supervisor refuses the app's token (%d %s): reinstall the app, or report it"
                             % (error.code, error.reason))
        raise OSError("the Supervisor says %d %s: is the Mosquitto broker app installed and started?"
                      % (error.code, error.reason))
    except http.client.HTTPException as error:
        raise OSError("the Supervisor's answer is broken: %s" % (error or type(error).__name__))
    except ValueError as error:
        raise OSError("the Supervisor's answer is not JSON: %s" % error)
    data = body.get("data") if isinstance(body, dict) else None
    if not isinstance(data, dict) or not data.get("host") or not isinstance(data.get("port"), int):
        raise OSError("the Supervisor's answer names no broker")
    return data


def waited(what: str, attempt: Callable[[], Any], sleep: Callable[[float], object] = time.sleep) -> Any:
    """What `attempt` gives, tried again every RETRY_S while it raises
    OSError, or BrokerError for a broker not up (one that refuses ends it);
    said once, and once more when it comes."""
    said = False
    while True:
        try:
            found = attempt()
        except BrokerRefused:
            raise
        except (OSError, BrokerError) as error:
            if not said:
                say("waiting for %s: %s; trying again every %d s" % (what, error, RETRY_S))
                said = True
            sleep(RETRY_S)
            continue
        if said:
            say("%s is there" % what)
        return found


class WaitingMqtt(Output):
    """The MQTT output, started once the broker answers: an app and its
    broker start together. A broker that refuses is not waited for."""

    def __init__(self, make: Callable[[], Output]) -> None:
        self.make = make
        self.output: Optional[Output] = None

    def start(self, states: List[SensorState]) -> None:
        def attempt() -> Output:
            output = self.make()
            output.start(states)
            return output
        self.output = waited("the broker", attempt)

    def measured(self, state: SensorState, reading: Any) -> None:
        assert self.output is not None
        self.output.measured(state, reading)

    def power_cycled(self, state: SensorState) -> None:
        assert self.output is not None
        self.output.power_cycled(state)

    def stop(self) -> None:
        if self.output is not None:
            self.output.stop()


def cmd_app(args: argparse.Namespace, settings: object) -> int:
    options = read_options(os.environ.get(OPTIONS_VARIABLE) or OPTIONS_PATH)
    sensors = sensors_from(options)
    node = node_from(options)
    os.environ.setdefault(STATE_DIR_VARIABLE, APP_STATE_DIR)
    url = os.environ.get(SUPERVISOR_VARIABLE) or SUPERVISOR_URL
    token = os.environ.get(TOKEN_VARIABLE)
    # Stopped while waiting for the service, as later while the loop runs:
    # the end of the app, not a failure.
    previous = signal.signal(signal.SIGTERM, on_sigterm)
    try:
        service = waited("the MQTT service", lambda: mqtt_service(url, token))
    except Stopped:
        return Exit.OK
    finally:
        signal.signal(signal.SIGTERM, previous)
    host = "[%s]" % service["host"] if ":" in str(service["host"]) else service["host"]
    # The loop's options, as the command line would give them; the password
    # as the environment gives one, never on a command line.
    loop_args = argparse.Namespace(
        broker="%s://%s:%d" % ("mqtts" if service.get("ssl") else "mqtt", host, service["port"]),
        username=service.get("username") or None, password_file=None, tls=bool(service.get("ssl")), cafile=None,
        prefix="homeassistant", birth_topic="homeassistant/status", node=node, queue=1000,
        realtime=True, chip=None, reject_jumps=False, count=None, config_path=OPTIONS_PATH)
    if service.get("password"):
        os.environ[PASSWORD_VARIABLE] = str(service["password"])
    mqtt.settings(loop_args)  # checked before the GPIO is opened
    return measure(loop_args, sensors, [WaitingMqtt(lambda: mqtt.make(loop_args, sensors))])
