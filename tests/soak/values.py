"""Each simulated sensor counts its readings in the values it sends, so that
whoever receives them can tell which reading each one is, and which are
missing, repeated or out of order."""

# A DHT22 sends tenths: temperature -40.0 to 79.9 C, humidity 0.0 to 99.9 %,
# every pair a reading of its own: more than a million before they repeat.
TEMPERATURE_STEPS = 1200
TEMPERATURE_LOWEST = -400
HUMIDITY_STEPS = 1000
DISTINCT = TEMPERATURE_STEPS * HUMIDITY_STEPS

# A sensor on this line goes silent for BURST_LENGTH measurements out of
# every BURST_EVERY: a sensor that stops answering for a while.
BURST_LINE = 17
BURST_EVERY = 400
BURST_LENGTH = 25


def tenths(n):
    """The n-th reading's temperature and humidity, in tenths."""
    n %= DISTINCT
    return TEMPERATURE_LOWEST + n % TEMPERATURE_STEPS, n // TEMPERATURE_STEPS


def frame(n):
    """The DHT22 frame of the n-th reading: below 0 C, the temperature's
    magnitude with its top bit set."""
    temperature, humidity = tenths(n)
    magnitude = abs(temperature) | (0x8000 if temperature < 0 else 0)
    data = [humidity >> 8, humidity & 0xFF, magnitude >> 8, magnitude & 0xFF]
    return data + [sum(data) & 0xFF]


def number(temperature, humidity):
    """Which reading (modulo DISTINCT) these values are."""
    t, h = round(temperature * 10) - TEMPERATURE_LOWEST, round(humidity * 10)
    if not (0 <= t < TEMPERATURE_STEPS and 0 <= h < HUMIDITY_STEPS):
        raise ValueError("not a soak reading: %r C, %r %%" % (temperature, humidity))
    return h * TEMPERATURE_STEPS + t


def silent(line, n):
    """Whether the sensor on `line` stays silent for its n-th measurement."""
    return line == BURST_LINE and n % BURST_EVERY < BURST_LENGTH


def answered(line, measured):
    """How many of the first `measured` measurements on `line` gave a reading."""
    if line != BURST_LINE:
        return measured
    whole, rest = divmod(measured, BURST_EVERY)
    return whole * (BURST_EVERY - BURST_LENGTH) + max(0, rest - BURST_LENGTH)
