"""Each simulated sensor counts its readings in the values it sends, so that
whoever receives them can tell which reading each one is, and which are
missing, repeated or out of order."""

# A DHT22 sends tenths: temperature 0.0-29.9 C, humidity 20.0-89.9 %.
TEMPERATURE_STEPS = 300
HUMIDITY_STEPS = 700
DISTINCT = TEMPERATURE_STEPS * HUMIDITY_STEPS

# A sensor on this line goes silent for BURST_LENGTH measurements out of
# every BURST_EVERY: a sensor that stops answering for a while.
BURST_LINE = 17
BURST_EVERY = 400
BURST_LENGTH = 25


def tenths(n):
    """The n-th reading's temperature and humidity, in tenths."""
    n %= DISTINCT
    return n % TEMPERATURE_STEPS, 200 + n // TEMPERATURE_STEPS


def frame(n):
    """The DHT22 frame of the n-th reading."""
    temperature, humidity = tenths(n)
    data = [humidity >> 8, humidity & 0xFF, temperature >> 8, temperature & 0xFF]
    return data + [sum(data) & 0xFF]


def number(temperature, humidity):
    """Which reading (modulo DISTINCT) these values are."""
    t, h = round(temperature * 10), round(humidity * 10)
    if not (0 <= t < TEMPERATURE_STEPS and 200 <= h < 200 + HUMIDITY_STEPS):
        raise ValueError("not a soak reading: %r C, %r %%" % (temperature, humidity))
    return (h - 200) * TEMPERATURE_STEPS + t


def silent(line, n):
    """Whether the sensor on `line` stays silent for its n-th measurement."""
    return line == BURST_LINE and n % BURST_EVERY < BURST_LENGTH


def answered(line, measured):
    """How many of the first `measured` measurements on `line` gave a reading."""
    if line != BURST_LINE:
        return measured
    whole, rest = divmod(measured, BURST_EVERY)
    return whole * (BURST_EVERY - BURST_LENGTH) + max(0, rest - BURST_LENGTH)
