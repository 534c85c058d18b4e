#!/usr/bin/env python3
"""Print one reading from a DHT11 or DHT22.

usage: python3 read_sensor.py TYPE PIN

TYPE is 11 or 22, PIN the GPIO line number (BCM numbering) of the data pin.
A measurement can fail now and then (the protocol is timed in software);
this retries a few times, waiting the sensors' minimum interval in between.
"""
from __future__ import print_function

import sys
import time

import hygrolet

ATTEMPTS = 5
INTERVAL_S = 2.0  # the DHT22 needs 2 s between measurements, the DHT11 1 s


def usage():
    print(__doc__.strip(), file=sys.stderr)
    return 2


def main(argv, sleep=time.sleep):
    if len(argv) != 3:
        return usage()
    try:
        sensor_type, pin = int(argv[1]), int(argv[2])
    except ValueError:
        return usage()

    if hygrolet.init() != 1:
        print("read_sensor: init() failed: this process cannot reach the GPIO block "
              "(use a Raspberry Pi, and run as a member of the gpio group or as root)",
              file=sys.stderr)
        return 1

    for attempt in range(ATTEMPTS):
        if attempt:
            sleep(INTERVAL_S)
        try:
            reading = hygrolet.read(sensor_type, pin)
        except ValueError as error:
            print("read_sensor: %s" % error, file=sys.stderr)
            return 2
        if reading is not None:
            temperature, humidity = reading
            print("temperature %.1f C, humidity %.1f %%" % (temperature, humidity))
            return 0

    print("read_sensor: no reading from the DHT%d on GPIO %d after %d attempts "
          "(check the wiring and the pull-up)" % (sensor_type, pin, ATTEMPTS), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
