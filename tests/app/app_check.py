"""Runs the app's image root (scripts/app-check.sh mounts it) as the
Supervisor would run the app: `hygrolet app` with the Supervisor's token, the
options in /data, the board's device tree at /device-tree and its GPIO
devices; here under systemd-nspawn, beside a stand-in Supervisor on loopback
and a real Mosquitto that wants the MQTT service's password.

Usage: app_check.py IMAGE_ROOT WORK_DIR; exit status 0 when every check passed."""
import json
import os
import subprocess
import sys
import time

from broker import Broker, Subscriber
from supervisor import Supervisor

TOKEN = "app-check-token"
USER, PASSWORD = "addons", "app-check-secret"
OPTIONS = {"sensors": [{"name": "kitchen", "type": "22", "pin": 4}, {"name": "attic", "type": "auto", "pin": 17}],
           "every": 0}
# A Raspberry Pi 4, as the kernel gives the strings: NUL-separated.
COMPATIBLE = b"raspberrypi,4-model-b\0brcm,bcm2711\0"


def app(root, work, url, options):
    """The app's container: /data its own, the device tree and the register
    page as the Supervisor gives them, the host's loopback shared."""
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "options.json"), "w") as f:
        json.dump(options, f)
    tree = os.path.join(work, "device-tree")
    os.makedirs(tree, exist_ok=True)
    with open(os.path.join(tree, "compatible"), "wb") as f:
        f.write(COMPATIBLE)
    return subprocess.Popen(
        # The command as the container's PID 1: the image's own s6-overlay
        # init is the base image's, which the stand-in base lacks. SIGTERM,
        # which the command handles, stops it.
        ["systemd-nspawn", "-D", root, "--quiet", "--register=no", "--keep-unit", "--console=pipe",
         "--kill-signal=SIGTERM",
         "--bind=%s:/data" % data, "--bind-ro=%s:/device-tree" % tree, "--bind=/dev/zero:/dev/gpiomem",
         "--setenv=SUPERVISOR_TOKEN=" + TOKEN, "--setenv=HYGROLET_SUPERVISOR_URL=" + url,
         "/opt/hygrolet/bin/hygrolet", "app"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


def main():
    root, work = sys.argv[1], sys.argv[2]
    failed = []

    def check(what, ok, said=""):
        print("%s: %s" % ("ok" if ok else "FAILED", what))
        if not ok:
            failed.append(what)
            if said:
                print(said)

    broker = Broker(password=(USER, PASSWORD))
    broker.start()
    server = Supervisor(TOKEN, {"host": "127.0.0.1", "port": broker.port, "ssl": False, "protocol": "3.1.1",
                                "username": USER, "password": PASSWORD})
    asked = server.asked
    subscriber = Subscriber(broker, USER, PASSWORD)
    try:
        began = time.monotonic()
        process = app(root, work, server.url, OPTIONS)
        last_attempts = lambda m: {t for t, _, _ in m if t.endswith("_last_attempt/config")}
        arrived = subscriber.wait_for(lambda m: len(last_attempts(m)) == 2 and any(
            t.endswith("/auto_17/diagnostics") for t, _, _ in m) and any(t.endswith("/dht22_4/diagnostics")
                                                                          for t, _, _ in m), timeout=60)
        print("discovery and diagnostics %s in %.1f s" % ("arrived" if arrived else "missing",
                                                          time.monotonic() - began))
        process.terminate()
        try:
            _, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
        check("the app asked the Supervisor for the MQTT service, with its token",
              ("/services/mqtt", "Bearer " + TOKEN) in asked, str(asked))
        check("discovery of both sensors, and their diagnostics, with the service's credentials", arrived, err)
        diagnostics = [json.loads(p) for t, p, _ in subscriber.messages if t.endswith("/dht22_4/diagnostics")]
        check("the diagnostics name the register source, through the device tree the app is given",
              bool(diagnostics) and diagnostics[-1].get("source") == "registers", str(diagnostics[-1:]))
        check("the password is never in the log", PASSWORD not in err, err)
        check("SIGTERM ends it cleanly", process.returncode == 0, "exit %s: %s" % (process.returncode, err))
        print("the app's log:\n  " + "\n  ".join(err.strip().splitlines()[:6]))

        # Options the Supervisor's schema lets through: two sensors on one line.
        process = app(root, work, server.url, {"sensors": [{"name": "kitchen", "type": "22", "pin": 4},
                                                           {"name": "hall", "type": "22", "pin": 4}]})
        _, err = process.communicate(timeout=60)
        check("bad options stop it with one line and a failing exit",
              process.returncode == 2 and err.splitlines() == [
                  "hygrolet: option sensors: GPIO 4 is named twice: one sensor a line"],
              "exit %s: %s" % (process.returncode, err))
    finally:
        subscriber.close()
        broker.close()
        server.shutdown()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
