"""How many answers `auto` takes to find a sensor's type through the
character device, on hygsim's boards: for each profile and type, FRAMES
random plausible frames, each on a board powered on afresh and read as the
command reads an auto sensor (hygrolet_fleet.autodetect), 2.5 s apart on the
board's clock, until the type is found or MOST answers have passed.

usage: PYTHONPATH=build/hygsim:python:tests/python/hygsim \
           python3 bench/auto_detect.py [FRAMES [MOST]]
Prints one line per profile and type: the answers the finding took (most
and mean), frames whose type was not found, and wrong types found.
"""
import ctypes
import os
import random
import sys

os.environ["HYGROLET_GPIO_SOURCE"] = "chardev"
import hygrolet  # noqa: E402
import hygsim  # noqa: E402

from hygrolet_fleet.autodetect import Detector  # noqa: E402

_lib = ctypes.CDLL("libhygsim.so")
_lib.hygsim_kernel_profile.argtypes = [ctypes.c_char_p]
READ_EVERY_S = 2.5


def frame(model, rng):
    if model == 11:
        humidity, temperature = rng.randrange(200, 901), rng.randrange(-200, 601)
        low = abs(temperature) % 10 | (0x80 if temperature < 0 else 0)
        data = (humidity // 10, humidity % 10, abs(temperature) // 10, low)
    else:
        humidity, temperature = rng.randrange(0, 1001), rng.randrange(-400, 801)
        raw = abs(temperature) | (0x8000 if temperature < 0 else 0)
        data = (humidity >> 8, humidity & 0xFF, raw >> 8, raw & 0xFF)
    return data + (sum(data) & 0xFF,)


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    most = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    rng = random.Random(20270104)
    worst = 0
    for profile in ("pi3", "pi4", "pi5"):
        for model in (22, 11):
            answers, lost, wrong = [], 0, 0
            for _ in range(frames):
                hygsim.reset()
                if _lib.hygsim_kernel_profile(profile.encode()) != 0:
                    raise SystemExit("no profile " + profile)
                hygsim.set(real_sleep=0, model=model, random=rng.randrange(1 << 30))
                hygsim.send(frame(model, rng))
                if hygrolet.init() != 1:
                    raise SystemExit(hygrolet.init_error())
                detector = Detector()
                for answer in range(1, most + 1):
                    read_as = detector.type_to_read()
                    hygrolet.read(read_as, 4)
                    detector.judge(read_as, hygrolet.last_status()[0])
                    hygsim.wait(READ_EVERY_S)
                    if detector.found is not None:
                        break
                if detector.found is None:
                    lost += 1
                elif detector.found != model:
                    wrong += 1
                else:
                    answers.append(answer)
            worst = max([worst] + answers)
            print("%s DHT%d: found within %s answers (mean %.2f), not found %d, wrong type %d of %d" % (
                profile, model, max(answers) if answers else "-", sum(answers) / max(len(answers), 1), lost, wrong,
                frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
