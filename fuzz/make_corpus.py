#!/usr/bin/env python3
"""Writes the fuzzer's starting corpus: waveforms of well-formed answers and a
few calls that must be rejected. Run from anywhere; writes fuzz/corpus/."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
HIGH_AFTER = 0x40  # the line stays high after the waveform: the sensor let go


def run(level, reads):
    return bytes([(level << 7) | (reads >> 8), reads & 0xFF])


def answer(frame, zero=108, one=280):
    wave = run(1, 8) + run(0, 320) + run(1, 320)
    for byte in frame:
        for k in range(7, -1, -1):
            wave += run(0, 200) + run(1, one if (byte >> k) & 1 else zero)
    return wave + run(0, 200)


CASES = {
    "dht22": bytes([1 | HIGH_AFTER, 0, 4]) + answer([0x02, 0x8C, 0x01, 0x5F, 0xEE]),
    "dht22_below_zero": bytes([1 | HIGH_AFTER, 0, 4]) + answer([0x02, 0x8C, 0x80, 0x65, 0x73]),
    "dht11": bytes([0 | HIGH_AFTER, 0, 17]) + answer([0x37, 0x00, 0x18, 0x00, 0x4F]),
    "checksum_off": bytes([1 | HIGH_AFTER, 0, 4]) + answer([0x02, 0x8C, 0x01, 0x5F, 0xEF]),
    "stuck_low": bytes([1, 0, 4]) + run(1, 8),
    "no_answer": bytes([1 | HIGH_AFTER, 0, 4]),
    "type_21": bytes([2 | HIGH_AFTER, 21, 4]) + answer([0x02, 0x8C, 0x01, 0x5F, 0xEE]),
    "pin_260": bytes([1 | 0x10 | HIGH_AFTER, 0, 0]),
    "unmapped": bytes([1 | 0x20 | HIGH_AFTER, 0, 4]),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in CASES.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
