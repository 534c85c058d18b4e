"""The command's options, each once: those of every command here, then each
output's own (outputs/). The command line's parser is built from this table
and the file's keys are its; a value is read alike from either, and refused
with the same words."""
from hygrolet_fleet.option import RUN, Option
from hygrolet_fleet.outputs import OUTPUTS
from hygrolet_fleet.values import EVERY_DEFAULT_S, seconds, text, whole, yes_no

# The commands that run the reading loop.
LOOPS = (RUN,) + tuple(output.COMMAND for output in OUTPUTS)
MEASURING = ("read",) + LOOPS

# The file's sections of options, in the order its messages list them.
SECTIONS = ("hygrolet",) + tuple(output.SECTION for output in OUTPUTS)

# In the order of the help's lists, and of each section's keys in the file's
# messages.
OPTIONS = (
    # flag, commands, help, parse, default, section, metavar
    Option("--json", ("read",), "print the reading as JSON", switch=True, default=False),
    Option("--retries", ("read",), "retries after a failure (default: 3)", whole(0, 100), 3),
    Option("--every", LOOPS, "seconds between readings of a sensor, 0 to a day; 0 is as often as it allows, "
           "2 s a DHT22, 1 s a DHT11; a failed attempt is tried again within the interval (default: %g)"
           % EVERY_DEFAULT_S, seconds, EVERY_DEFAULT_S, "hygrolet", "S"),
    Option("--chip", MEASURING, "the GPIO character device, by name, label or path (gpiochip0), where the "
           "registers are not used", text, None, "hygrolet", "CHIP"),
    Option("--no-realtime", MEASURING, "capture at the ordinary scheduling: readings are then lost when other "
           "tasks take the CPU (by default the register source captures at SCHED_FIFO 10 where the process may)",
           yes_no, True, "hygrolet", switch=True, dest="realtime"),
    Option("--reject-jumps", LOOPS, "drop a reading far from the median of the sensor's last five",
           switch=True, default=False),
    Option("--count", LOOPS, "stop after N measurements (default: never)", whole(1, 2 ** 31), metavar="N"),
) + tuple(option for output in OUTPUTS for option in output.OPTIONS)
