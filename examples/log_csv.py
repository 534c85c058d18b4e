#!/usr/bin/env python3
"""Log readings from a DHT11 or DHT22 to a CSV file.

usage: python3 log_csv.py TYPE PIN FILE [--every SECONDS] [--count N]

Appends rows to FILE with the columns of `hygrolet watch --format csv`:
"time,sensor,temperature,humidity,name", the time in UTC (ISO 8601), the
sensor as TYPE:PIN (22:4), degrees Celsius and percent, and no name. One row every SECONDS (default
60; never faster than the sensor's minimum interval: 2 s for a DHT22, 1 s for
a DHT11). A failed measurement is counted, not written. Stops after N
attempts, or cleanly on Ctrl-C.
"""
from __future__ import print_function

import argparse
import sys
import time

import hygrolet

MIN_INTERVAL_S = {11: 1.0, 22: 2.0}
HEADER = "time,sensor,temperature,humidity,name\n"


def parse(argv):
    parser = argparse.ArgumentParser(prog="python3 log_csv.py", description=__doc__.strip().splitlines()[0])
    parser.add_argument("type", type=int, choices=sorted(MIN_INTERVAL_S))
    parser.add_argument("pin", type=int)
    parser.add_argument("file")
    parser.add_argument("--every", type=float, default=60.0, metavar="SECONDS")
    parser.add_argument("--count", type=int, default=None, metavar="N")
    return parser.parse_args(argv)


def row(started, sensor_type, pin, reading):
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(started))
    return "%s,%d:%d,%.1f,%.1f,\n" % ((stamp, sensor_type, pin) + tuple(reading))


def main(argv, sleep=time.sleep, clock=time.time):
    args = parse(argv)
    interval = max(args.every, MIN_INTERVAL_S[args.type])
    if interval > args.every:
        print("log_csv: a DHT%d needs %.0f s between readings; logging every %.0f s"
              % (args.type, interval, interval), file=sys.stderr)
    if hygrolet.init() != 1:
        print("log_csv: init() failed: this process cannot reach the GPIO block", file=sys.stderr)
        return 1

    written = failed = attempts = 0
    try:
        with open(args.file, "a") as out:
            if out.tell() == 0:
                out.write(HEADER)
            while args.count is None or attempts < args.count:
                started = clock()
                reading = hygrolet.read(args.type, args.pin)
                attempts += 1
                if reading is None:
                    failed += 1
                else:
                    out.write(row(started, args.type, args.pin, reading))
                    out.flush()
                    written += 1
                if args.count is None or attempts < args.count:
                    sleep(max(0.0, interval - (clock() - started)))
    except KeyboardInterrupt:
        pass
    print("log_csv: %d readings written to %s, %d failed" % (written, args.file, failed),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
