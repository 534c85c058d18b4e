"""A Prometheus endpoint: `hygrolet exporter`, and `hygrolet run` with an
[exporter] address or port. The metrics are metrics.py's, imported only when
it runs: it needs prometheus_client."""
import argparse
from typing import List

from hygrolet_fleet.option import RUN, Option
from hygrolet_fleet.outputs.output import Output, Package
from hygrolet_fleet.sensors import Sensor
from hygrolet_fleet.values import text, whole

COMMAND = "exporter"
ABOUT = "a Prometheus endpoint"
SECTION = "exporter"
NEEDS = Package("prometheus_client", "prometheus-client", "python3-prometheus-client", "prometheus")
OPTIONS = (
    Option("--address", (COMMAND, RUN), "address to listen on: 0.0.0.0 every IPv4 address, :: every address where "
           "IPv6 serves both (default: 0.0.0.0)", text, "0.0.0.0", SECTION),
    Option("--port", (COMMAND, RUN), "port to listen on (default: 9101)", whole(1, 65535), 9101, SECTION),
)


def wanted(args: argparse.Namespace) -> bool:
    return bool({"address", "port"} & args.given)


def make(args: argparse.Namespace, sensors: List[Sensor]) -> Output:
    from hygrolet_fleet.outputs import metrics
    return metrics.Exporter(args.address, args.port)
