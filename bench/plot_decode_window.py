"""Renders the decode window sweep (CSV from decode_window) as a PNG chart and
prints a Markdown table of its figures.

usage: python3 plot_decode_window.py SWEEP.csv CHART.png
"""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load(path):
    runs = defaultdict(list)  # (model, stalls) -> rows by cost
    with open(path) as f:
        for row in csv.DictReader(f):
            row = {k: int(v) for k, v in row.items()}
            runs[(row["model"], row["stalls"])].append(row)
    return runs


def window(rows):
    """The lowest and highest cost at which every reading was correct."""
    good = [r["read_ns"] for r in rows if r["correct"] == r["trials"]]
    return (min(good), max(good)) if good else None


def share(rows, key):
    trials = sum(r["trials"] for r in rows)
    return 100.0 * sum(r[key] for r in rows) / trials if trials else 0.0


def table(runs):
    print("| sensor | every reading correct, no stalls | with stalls, inside that window: "
          "correct / failed (None) / wrong | outside it: wrong but checksum passed, "
          "below / above |")
    print("|---|---|---|---|")
    for model in sorted({model for model, _ in runs}):
        calm, stalled = runs[(model, 0)], runs[(model, 1)]
        limits = window(calm)
        if not limits:
            print("| DHT%d | none | | |" % model)
            continue
        low, high = limits
        inside = [r for r in stalled if low <= r["read_ns"] <= high]
        below = [r for r in calm + stalled if r["read_ns"] < low]
        above = [r for r in calm + stalled if r["read_ns"] > high]
        print("| DHT%d | %d to %d ns | %.1f %% / %.1f %% / %.2f %% | %.1f %% / %.1f %% |" % (
            model, low, high, share(inside, "correct"), share(inside, "failed"),
            share(inside, "wrong"), share(below, "wrong"), share(above, "wrong")))


def chart(runs, path):
    models = sorted({model for model, _ in runs})
    fig, axes = plt.subplots(1, len(models), figsize=(6 * len(models), 4.2), sharey=True)
    for ax, model in zip(axes, models):
        for stalls, style in ((0, "-"), (1, "--")):
            rows = runs[(model, stalls)]
            cost = [r["read_ns"] for r in rows]
            label = "with stalls" if stalls else "no stalls"
            ax.plot(cost, [100.0 * r["correct"] / r["trials"] for r in rows], style,
                    color="tab:green", label="correct, " + label)
            ax.plot(cost, [100.0 * r["wrong"] / r["trials"] for r in rows], style,
                    color="tab:red", label="wrong but checksum passed, " + label)
        ax.set_title("DHT%d" % model)
        ax.set_xlabel("cost of one level read (ns)")
        ax.grid(True, alpha=0.3)
    axes[0].set_ylabel("readings (%)")
    axes[0].legend(loc="center right", fontsize=7)
    fig.suptitle("Decode window: which level-read costs decode the sensor's answer")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    runs = load(sys.argv[1])
    table(runs)
    chart(runs, sys.argv[2])


if __name__ == "__main__":
    main()
