"""A Mosquitto broker of the test's own, on a free loopback port, and a
subscriber that records what it hears. The publishers the tests start keep
their installation id in a directory of the test run's own, never the
machine's /var/lib/hygrolet."""
import getpass
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import paho.mqtt.client as paho

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
if "HYGROLET_STATE_DIR" not in os.environ:
    os.environ["HYGROLET_STATE_DIR"] = tempfile.mkdtemp(prefix="hygrolet-state-")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, password=None):
        self.dir = tempfile.mkdtemp(prefix="hygrolet-broker-")
        self.port = free_port()
        # Run as ourselves: as root, mosquitto would otherwise become the
        # mosquitto user, who cannot read this folder.
        lines = ["user %s" % getpass.getuser(), "listener %d 127.0.0.1" % self.port, "persistence true",
                 "persistence_location %s/" % self.dir, "log_dest none"]
        if password:
            path = os.path.join(self.dir, "passwords")
            subprocess.check_call(["mosquitto_passwd", "-b", "-c", path] + list(password))
            lines += ["allow_anonymous false", "password_file %s" % path]
        else:
            lines.append("allow_anonymous true")
        self.config = os.path.join(self.dir, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config])
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto did not start on port %d" % self.port)

    def stop(self):
        if self.process:
            self.process.terminate()  # saves its persistent sessions
            self.process.wait(10)
            self.process = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def new_client(client_id, clean_session):
    if hasattr(paho, "CallbackAPIVersion"):
        return paho.Client(paho.CallbackAPIVersion.VERSION1, client_id=client_id,
                           clean_session=clean_session)
    return paho.Client(client_id=client_id, clean_session=clean_session)


class Subscriber:
    """Everything published, in order, as (topic, payload, retained). By
    default with a persistent session, so that what is published while it is
    away reaches it once it is back; a late one sees what the broker retained."""

    def __init__(self, broker, username=None, password=None, late=False):
        self.messages = []
        self.changed = threading.Condition()
        self.client = new_client("hygrolet-test-" + ("late" if late else "subscriber"), late)
        if username:
            self.client.username_pw_set(username, password)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe("#", qos=1)
        self.client.on_message = self.on_message
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()

    def on_message(self, client, userdata, message):
        with self.changed:
            self.messages.append((message.topic, message.payload.decode(), bool(message.retain)))
            self.changed.notify_all()

    def wait_for(self, predicate, timeout=30):
        with self.changed:
            return self.changed.wait_for(lambda: predicate(self.messages), timeout)

    def states(self):
        return [json.loads(p) for t, p, _ in self.messages if t.endswith("/state")]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()
