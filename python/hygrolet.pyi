# Type information for the hygrolet extension module. Its functions take
# positional arguments only: a keyword raises TypeError.
from typing import Dict, FrozenSet, Optional, Tuple

DHT11: int
DHT22: int
PIN_MIN: int
PIN_MAX: int  # the registers' last line
LINE_MOST: int  # the highest line number any source takes
CAPTURE_TIME: float  # seconds one capture takes at most, start signal to frame's end
DHT11_MIN_INTERVAL: float  # seconds between readings, at least
DHT22_MIN_INTERVAL: float
POWER_ON_WAIT: float  # seconds a sensor wants after power-on before it is read
STATUS_OK: int  # a reading; every other status is negative
STATUSES: Dict[int, Tuple[str, str]]  # status: (name, message)
FAILURES: FrozenSet[int]  # the statuses of a failed measurement: read() gives None

def init(*args: object) -> int: ...
def init_error() -> Optional[str]: ...
def read(type: int, pin: int, /) -> Optional[Tuple[float, float]]: ...
def power(pin: int, on: bool, /) -> None: ...
def source(pin: int, /) -> Optional[str]: ...
def claimed(pin: int, /) -> bool: ...
def last_status() -> Tuple[int, str]: ...
