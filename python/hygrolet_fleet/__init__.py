"""Readings from DHT11 and DHT22 sensors, for one board or a fleet of them:
the `hygrolet` command (read, watch, mqtt, exporter), built on the hygrolet
extension module's init() and read()."""

__version__ = "0.1.0"
