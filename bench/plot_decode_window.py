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
    device's fault; a character-device row keeps its variant (fold or
    mask)."""
    runs = defaultdict(list)
    with open(path) as f:
        for row in csv.DictReader(f):
            name = row.pop(key)
            refusals = row.pop("refusals", "")
            variant = row.pop("variant", "")
            row = {k: int(v) for k, v in row.items()}
            row["refusals"] = refusals
            row["variant"] = variant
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


CHARDEV_FAULTS = (("jitter", "hard interrupt 0 to X late", "tab:blue"),
                  ("thread", "threaded handler p99 X (p50 5 us)", "tab:purple"),
                  ("holdoff", "interrupts held off for X, once a ms", "tab:orange"),
                  ("detect", "detection on 0 to X after release", "tab:green"))
PROFILES = ("pi1", "pi3", "pi3-late", "pi4", "pi4-loaded", "pi5")
VARIANTS = (("fold", "-o"), ("mask", ":"))


def percent(row):
    return 100.0 * row["correct"] / row["trials"]


def per_reading(row):
    """Captures per reading: each reading's own, and those of reads that gave none."""
    return float(row["captures"]) / row["readings"] if row["readings"] else float("inf")


def at(runs, model, fault, x_ns):
    """The rows of a point, fold and mask, or None."""
    rows = [r for r in runs[(model, fault)] if r["x_ns"] == x_ns]
    return rows or None


def goal_cell(rows, goal):
    """The worse of fold and mask at a point."""
    if rows is None:
        return "not run"
    row = min(rows, key=percent)
    return "%.1f %% (%s, %d of %d), %d wrong; goal %s" % (percent(row), row["variant"], row["correct"],
                                                       row["trials"], sum(r["wrong"] for r in rows), goal)


def chardev_table(runs):
    """The goals, then every sweep's rate with its refusals by status."""
    models = sorted({model for model, _ in runs})
    print("| goal (character device) | " + " | ".join("DHT%d" % m for m in models) + " |")
    print("|---|" + "---|" * len(models))
    every = {m: [r for (mm, _), rows in runs.items() if mm == m for r in rows] for m in models}
    print("| wrong readings, every sweep and profile: 0 | "
          + " | ".join("%d in %d readings" % (total(every[m], "wrong"), total(every[m], "readings")) for m in models)
          + " |")
    for label, fault, x, goal in (("hard-IRQ jitter 0-5 us", "jitter", 5000, ">= 99.9 %"),
                                  ("hard-IRQ jitter 0-10 us", "jitter", 10000, ">= 99.9 %"),
                                  ("threaded handler p50 5, p99 20 us", "thread", 20000, ">= 99.9 %"),
                                  ("threaded handler p99 40 us", "thread", 40000, ">= 99 %"),
                                  ("pi3, 1 % of hard IRQs 10-40 us late (bank handler)", "pi3-late", 1, ">= 95 %"),
                                  ("detection on 0-500 us after release", "detect", 500000, ">= 99.5 % (DHT22)"),
                                  ("an answer 20-200 us after release", "delay", 200000, ">= 95 % (DHT22)"),
                                  ("the ioctl that lets go 0-100 us long", "ioctl", 100000, "stated"),
                                  ("stress, 5 % of hard IRQs 10-40 us late, p99 80 us", "stress5", 80000,
                                   "0 wrong; stated"),
                                  ("pi1 (bank handler)", "pi1", 1, "stated; aim >= 90 %"),
                                  ("pi4-loaded (bank handler)", "pi4-loaded", 1, "stated; aim >= 90 %")):
        print("| %s | " % label + " | ".join(goal_cell(at(runs, m, fault, x), goal) for m in models) + " |")
    print("| captures per reading, pi4 and pi5 (the worse): 1 | "
          + " | ".join("%.3f" % max(per_reading(r) for f in ("pi4", "pi5") for r in runs[(m, f)]) for m in models)
          + " |")
    print()
    print("A frame is counted correct when at least one of its three reads gave it;")
    print("wrong counts readings of other values, refusals the reads that gave none.")
    print()
    print("| sweep | X | sensor | kernel | frames correct | wrong | captures per reading | refused, by status |")
    print("|---|---|---|---|---|---|---|---|")
    for model in models:
        for fault in ([f for f, _, _ in CHARDEV_FAULTS] + ["ioctl", "delay", "lost", "preempt"] + list(PROFILES)
                      + ["stress", "stress5"]):
            for r in runs[(model, fault)]:
                x = r["x_ns"]
                if fault in PROFILES:
                    shown = "bank handler" if x else "mainline"
                elif fault == "lost":
                    shown = "%d events" % x
                else:
                    shown = "%g us" % (x / 1000.0)
                print("| %s | %s | DHT%d | %s | %.2f %% | %d | %.3f | %s |"
                      % (fault, shown, model, r["variant"], percent(r), r["wrong"], per_reading(r),
                         r["refusals"] or "none"))


def chart(runs, chardev, path):
    models = sorted({model for model, _ in runs})
    fig, grid = plt.subplots(2, len(models), figsize=(6 * len(models), 8.4), sharey=True)
    axes = grid[0]
    for ax, model in zip(grid[1], models):
        for fault, label, color in CHARDEV_FAULTS:
            for variant, style in VARIANTS:
                rows = [r for r in chardev[(model, fault)] if r["x_ns"] > 0 and r["variant"] == variant]
                if not rows:
                    continue
                x = [r["x_ns"] / 1000.0 for r in rows]
                ax.plot(x, [100.0 * r["correct"] / r["trials"] for r in rows], style, ms=3, color=color,
                        label="correct: %s (%s)" % (label, variant))
                ax.plot(x, [100.0 * r["wrong"] / r["trials"] for r in rows], "--", color="tab:red")
        for i, name in enumerate(PROFILES):
            rows = chardev[(model, name)]
            if rows:
                ax.annotate("%s %.0f %%" % (name, min(percent(r) for r in rows)), (0.99, 0.40 - 0.06 * i),
                            xycoords="axes fraction", ha="right", fontsize=7)
        ax.set_xscale("log")
        ax.set_title("DHT%d, character device, falling edges: solid fold, dotted mask; red dashed: wrong;\n"
                     "profiles: the worst of bank handler and mainline, fold and mask" % model, fontsize=9)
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
