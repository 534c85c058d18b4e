"""The simulated board and sensor behind a module built with the simulator.

Importing hygrolet loads the board's library; this module reaches the same
instance through ctypes to script the sensor and to read what the host did.
"""
import contextlib
import ctypes
import os
import shutil
import tempfile

import hygrolet  # noqa: F401  (loads libhygsim.so, which is shared below)

_lib = ctypes.CDLL("libhygsim.so")
_lib.hygsim_set.argtypes = [ctypes.c_char_p, ctypes.c_int64]
_lib.hygsim_level_reads.restype = ctypes.c_int64
_lib.hygsim_event_real_ns.restype = ctypes.c_int64
_lib.hygsim_event.argtypes = [ctypes.c_int] + [ctypes.POINTER(ctypes.c_int)] * 3 + [
    ctypes.POINTER(ctypes.c_int64)]

DEFAULT_FRAME = (0x02, 0x8C, 0x01, 0x5F, 0xEE)  # a DHT22 at 35.1 C and 65.2 %
SILENT, STUCK_LOW = 1, 2
HUNG = 3  # answers nothing until its power line (power_line) is cut for 1 s and restored


def reset():
    """Power the board on afresh: registers unmapped, nothing recorded."""
    _lib.hygsim_reset()


def set(**settings):
    for name, value in settings.items():
        if _lib.hygsim_set(name.encode("ascii"), value) != 0:
            raise ValueError("simulated board refuses %s=%r" % (name, value))


def send(frame, bits=40):
    """Have the sensor answer with these bytes (a sixth gives bits 40-47)."""
    for index, value in enumerate(frame):
        set(**{("byte%d" % index if index < 5 else "extra"): value})
    set(bits=bits)


def timed_events():
    """The host's function selects ('F') and writes ('W') as (call, pin, value,
    microseconds on the board's clock, nanoseconds on the real monotonic clock)."""
    call, pin, value, at = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int64()
    found = []
    for index in range(_lib.hygsim_event_count()):
        _lib.hygsim_event(index, ctypes.byref(call), ctypes.byref(pin), ctypes.byref(value),
                          ctypes.byref(at))
        found.append((chr(call.value), pin.value, value.value, at.value,
                      _lib.hygsim_event_real_ns(index)))
    return found


def events():
    """The host's function selects ('F') and writes ('W') as (call, pin, value)."""
    return [event[:3] for event in timed_events()]


def forget_events():
    """Empties the record of function selects and writes: for long runs."""
    _lib.hygsim_forget_events()


def level_reads():
    return _lib.hygsim_level_reads()


def init_calls():
    return _lib.hygsim_init_calls()


def wait(seconds):
    """Lets time pass on the board's clock, as if the host slept."""
    _lib.hygsim_wait(ctypes.c_int64(int(round(seconds * 1e9))))


def power_cycles():
    """Times the sensor was started afresh by a cut of its supply and its restore."""
    return _lib.hygsim_power_cycles()


def dht11_device(line, controller=0):
    """A device of the kernel's dht11 driver on `line` of chip `controller`."""
    return _lib.hygsim_dht11_device(line, controller)


def release_policy():
    """The reading thread's scheduling policy and priority when it last
    released the sensor's line, as os.sched_getscheduler and
    os.sched_getparam give them."""
    policy, priority = ctypes.c_int(), ctypes.c_int()
    _lib.hygsim_release_policy(ctypes.byref(policy), ctypes.byref(priority))
    return policy.value, priority.value


def line_is_output(pin):
    return _lib.hygsim_line_is_output(pin) == 1


@contextlib.contextmanager
def locks_apart():
    """The lines' locks, and the board's device node, in a folder of their
    own: a line powered here stays driven and locked until the process ends,
    and other tests may still measure on it. Yields the folder."""
    lock_dir = tempfile.mkdtemp(prefix="hygrolet-locks-")
    was = os.environ.get("HYGROLET_LOCK_DIR")
    os.environ["HYGROLET_LOCK_DIR"] = lock_dir
    try:
        yield lock_dir
    finally:
        if was is None:
            del os.environ["HYGROLET_LOCK_DIR"]
        else:
            os.environ["HYGROLET_LOCK_DIR"] = was
        shutil.rmtree(lock_dir)


@contextlib.contextmanager
def lock_that_cannot_be_taken(pin=4):
    """A board without a device node, and a symbolic link where the line's
    lock file goes: every read raises OSError."""
    with locks_apart() as lock_dir:
        os.symlink(os.path.join(lock_dir, "elsewhere"), os.path.join(lock_dir, "hygrolet-gpio%d.lock" % pin))
        set(has_device=0)
        yield
