"""Renders the decode window sweeps (CSV from decode_window, and from
decode_window chardev) as one PNG chart, the register source above and the
character-device source below, and prints Markdown tables of their figures
beside their goals.

usage: python3 plot_decode_window.py SWEEP.csv CHARDEV.csv CHART.png
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# Where fixed poll counts (200 and 1000 reads) decoded every reading, measured
# with this sweep before the limits followed the cost of a read.
FIXED_COUNT_WINDOW = {11: (145, 335), 22: (150, 330)}
REFERENCE_NS = 240


def load(path, key="mode"):
    """Rows by (model, KEY): the register sweep's mode, or the character
    device's fault."""
    runs = defaultdict(list)
    with open(path) as f:
        for row in csv.DictReader(f):
            name = row.pop(key)
            row = {k: int(v) for k, v in row.items()}
            runs[(row["model"], name)].append(row)
    return runs


def window(rows):
    """The lowest and highest cost at which every reading was correct."""
    good = [r["read_ns"] for r in rows if r["correct"] == r["trials"]]
    return (min(good), max(good)) if good else None


def total(rows, key):
    return sum(r[key] for r in rows)


def share(rows, key):
    trials = total(rows, "trials")
    return 100.0 * total(rows, key) / trials if trials else 0.0


def table(runs):
    print("| sweep | sensor | result | goal |")
    print("|---|---|---|---|")
    for model in sorted({model for model, _ in runs}):
        calm, step, stalls = runs[(model, "calm")], runs[(model, "step")], runs[(model, "stalls")]
        limits = window(calm)
        low, high = FIXED_COUNT_WINDOW[model]
        print("| cost %d-%d ns, no stalls | DHT%d | every reading correct from %s (fixed counts: %d-%d ns) "
              "| every reading correct from 25 to 5000 ns |"
              % (calm[0]["read_ns"], calm[-1]["read_ns"], model,
                 "%d to %d ns" % limits if limits else "nowhere", low, high))
        print("| cost steps x2 or x0.5 | DHT%d | %.1f %% correct, %d wrong of %d | 0 wrong; >= 90 %% correct |"
              % (model, share(step, "correct"), total(step, "wrong"), total(step, "trials")))
        at_ref = [r for r in stalls if r["read_ns"] == REFERENCE_NS]
        trials = total(stalls, "trials")
        print("| stalls, %d-%d ns | DHT%d | %d wrong in %d readings (%.2f per million); %.1f %% correct at %d ns, "
              "%.1f %% over the range | <= 1 wrong per million; >= 95 %% correct at 240 ns |"
              % (stalls[0]["read_ns"], stalls[-1]["read_ns"], model, total(stalls, "wrong"), trials,
                 1e6 * total(stalls, "wrong") / trials if trials else 0, share(at_ref, "correct"),
                 REFERENCE_NS, share(stalls, "correct")))
        zeros = sum(total(runs[(model, m)], "zeros") for m in ("calm", "step", "stalls"))
        print("| (0.0, 0.0) for a frame not sent as zeros | DHT%d | %d times | never |" % (model, zeros))


CHARDEV_FAULTS = (("jitter", "interrupt latency up to X", "tab:blue"),
                  ("holdoff", "interrupts held off for X, once a ms", "tab:orange"),
                  ("thread", "threaded handler: 5 % of wake-ups within X", "tab:purple"),
                  ("preempt", "reading thread wakes up to X late", "tab:green"))


def chardev_table(runs):
    print("| sweep (character device) | sensor | result | goal |")
    print("|---|---|---|---|")
    for model in sorted({model for model, _ in runs}):
        every = [r for (m, _), rows in runs.items() if m == model for r in rows]
        print("| every sweep | DHT%d | %d wrong of %d readings | 0 |"
              % (model, total(every, "wrong"), total(every, "trials")))
        calm = [r for r in runs[(model, "jitter")] if r["x_ns"] <= 10000]
        print("| jitter 0-10 us, nothing lost | DHT%d | %d of %d correct | every one |"
              % (model, total(calm, "correct"), total(calm, "trials")))
        for fault, label, _ in CHARDEV_FAULTS[:3]:
            cells = ", ".join("%d us: %.1f %%" % (r["x_ns"] // 1000, 100.0 * r["correct"] / r["trials"])
                              for r in runs[(model, fault)])
            print("| %s | DHT%d | correct: %s | 0 wrong |" % (label.replace("X", "X us"), model, cells))
        lost = ", ".join("%d events: %.1f %%" % (r["x_ns"], 100.0 * r["correct"] / r["trials"])
                         for r in runs[(model, "lost")])
        print("| the kernel's queue holds X events | DHT%d | correct: %s | 0 wrong |" % (model, lost))
        preempt = runs[(model, "preempt")]
        print("| reading thread preempted: wakes up to 5 ms late | DHT%d | %.2f %% correct | >= 99.9 %% |"
              % (model, share(preempt, "correct")))


def chart(runs, chardev, path):
    models = sorted({model for model, _ in runs})
    fig, grid = plt.subplots(2, len(models), figsize=(6 * len(models), 8.4), sharey=True)
    axes = grid[0]
    for ax, model in zip(grid[1], models):
        for fault, label, color in CHARDEV_FAULTS:
            rows = [r for r in chardev[(model, fault)] if r["x_ns"] > 0]
            x = [r["x_ns"] / 1000.0 for r in rows]
            ax.plot(x, [100.0 * r["correct"] / r["trials"] for r in rows], "-o", ms=3, color=color,
                    label="correct: " + label)
            ax.plot(x, [100.0 * r["wrong"] / r["trials"] for r in rows], "--", color="tab:red")
        ax.axvline(10, color="tab:gray", alpha=0.5, lw=1)
        ax.set_xscale("log")
        ax.set_title("DHT%d, character device (kernel timestamps); red dashed: wrong" % model, fontsize=9)
        ax.set_xlabel("X (us)")
        ax.grid(True, alpha=0.3)
    grid[1][0].set_ylabel("readings (%)")
    grid[1][0].legend(loc="lower left", fontsize=7)
    for ax, model in zip(axes, models):
        low, high = FIXED_COUNT_WINDOW[model]
        ax.axvspan(low, high, color="tab:gray", alpha=0.25, label="fixed counts: every reading correct")
        for mode, style in (("calm", "-"), ("step", ":"), ("stalls", "--")):
            rows = runs[(model, mode)]
            if not rows:
                continue
            cost = [r["read_ns"] for r in rows]
            ax.plot(cost, [100.0 * r["correct"] / r["trials"] for r in rows], style,
                    color="tab:green", label="correct, " + mode)
            ax.plot(cost, [100.0 * r["wrong"] / r["trials"] for r in rows], style,
                    color="tab:red", label="wrong, " + mode)
        ax.set_xscale("log")
        ax.set_title("DHT%d, registers" % model)
        ax.set_xlabel("cost of one level read (ns)")
        ax.grid(True, alpha=0.3)
    axes[0].set_ylabel("readings (%)")
    axes[0].legend(loc="center right", fontsize=7)
    fig.suptitle("Decode window: above, the registers, limits that follow the measured cost of a read; "
                 "below, the character device")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    runs = load(sys.argv[1])
    chardev = load(sys.argv[2], "fault")
    table(runs)
    print()
    chardev_table(chardev)
    chart(runs, chardev, sys.argv[3])


if __name__ == "__main__":
    main()
