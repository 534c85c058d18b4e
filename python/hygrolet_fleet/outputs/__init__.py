"""The outputs that the reading loop feeds. Each is a module here that says
which command feeds it alone (COMMAND, with its help, ABOUT), its section of
the configuration file and its options (SECTION, OPTIONS), whether the
options given ask for it (wanted), and that makes it (make, which imports
what it needs beyond the standard library); journal.py is every loop's."""
from hygrolet_fleet.outputs import exporter, mqtt, watch

OUTPUTS = (watch, mqtt, exporter)
