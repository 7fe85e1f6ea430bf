"""The comparison benchmark's tables for one input, from the results that
bench/compare.sh collects (one line per run, round 0 being the untimed
warm-up): per method the median wall time and its spread, the CPU time, the
peak memory and what went to the terminal; then the ratios between methods,
each taken within a round, as their median and spread over the rounds.

    report.py RESULTS.tsv SIZE_LABEL SCRIPTED_METHODS"""
import csv
import statistics
import sys

LABELS = {
    "cat": "cat (no filtering)",
    "c": "C, -O3 -march=native",
    "nublo": "NUBLO, 80x25 terminal",
    "batch": "NUBLO --batch, no screen",
    "python": "Python, bytes.replace",
    "perl": "perl, tr and s///g",
    "trsed": "tr -d, then sed",
    "nul": "NUBLO into NUL *",
    "baseline": "NUBLO, baseline build",
}

# Ratios of method times within a round: (numerator, denominator). A
# denominator "scripted" is the fastest scripted filter of that round.
RATIOS = [
    ("nublo", "c"),
    ("nublo", "cat"),
    ("c", "cat"),
    ("batch", "c"),
    ("batch", "cat"),
    ("batch", "nublo"),
    ("scripted", "nublo"),
    ("nul", "nublo"),
    ("nul", "c"),
    ("nublo", "baseline"),
]


# The same for CPU time: what the copy costs the machine beside how long it
# takes.
CPU_RATIOS = [
    ("nublo", "c"),
    ("batch", "c"),
    ("nublo", "baseline"),
]


def spread(values, fmt):
    return f"{fmt.format(min(values))}-{fmt.format(max(values))}"


def main() -> None:
    path, label, scripted = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
    with open(path, newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["size"] == label]
    timed = [r for r in rows if int(r["round"]) > 0]
    if not timed:
        print("(no timed runs)")
        return
    size = int(timed[0]["bytes"])
    methods = list(dict.fromkeys(r["method"] for r in timed))
    # wall[method][round]
    wall = {m: {} for m in methods}
    for r in timed:
        wall[r["method"]][int(r["round"])] = float(r["wall_s"])

    print("| method | wall s (median) | min-max | MiB/s | ns/B | user s | sys s | peak MiB | sent to the terminal |")
    print("|---|---|---|---|---|---|---|---|---|")
    for m in methods:
        mine = [r for r in timed if r["method"] == m]
        walls = [float(r["wall_s"]) for r in mine]
        w = statistics.median(walls)
        user = statistics.median(float(r["user_s"]) for r in mine)
        sys_s = statistics.median(float(r["sys_s"]) for r in mine)
        # Peak over every run of the method, the warm-up's too.
        peak = max(int(r["maxrss_kib"]) for r in rows if r["method"] == m) / 1024
        tty = "-"
        if m in ("nublo", "batch", "nul"):
            tty_bytes = statistics.median(int(r["tty_bytes"]) for r in mine)
            tty_rate = statistics.median(float(r["tty_bytes_per_s"]) for r in mine)
            tty = f"{tty_bytes:.0f} B, {tty_rate:.0f} B/s"
        print(f"| {LABELS.get(m, m)} | {w:.4f} | {spread(walls, '{:.4f}')} | {size / 1048576 / w:.0f} "
              f"| {w * 1e9 / size:.3f} | {user:.3f} | {sys_s:.3f} | {peak:.1f} | {tty} |")

    rounds = sorted({int(r["round"]) for r in timed})
    fastest = {}
    for rnd in rounds:
        times = [(wall[m][rnd], m) for m in scripted if m in wall and rnd in wall[m]]
        if times:
            fastest[rnd] = min(times)
    print()
    print("| ratio, per round | median | min-max | rounds |")
    print("|---|---|---|---|")
    for num, den in RATIOS:
        values = []
        for rnd in rounds:
            a = fastest[rnd][0] if num == "scripted" and rnd in fastest else wall.get(num, {}).get(rnd)
            b = wall.get(den, {}).get(rnd)
            if a is not None and b is not None and b > 0:
                values.append(a / b)
        if not values:
            continue
        name = f"{num} / {den}"
        if num == "scripted":
            winners = sorted({fastest[rnd][1] for rnd in rounds if rnd in fastest})
            name = f"fastest scripted ({', '.join(winners)}) / {den}"
        print(f"| {name} | {statistics.median(values):.3f} | {spread(values, '{:.3f}')} | {len(values)} |")
    # CPU time (user and system) of the same pairs.
    cpu = {m: {} for m in methods}
    for r in timed:
        cpu[r["method"]][int(r["round"])] = float(r["user_s"]) + float(r["sys_s"])
    lines = []
    for num, den in CPU_RATIOS:
        values = [cpu[num][rnd] / cpu[den][rnd] for rnd in rounds
                  if rnd in cpu.get(num, {}) and rnd in cpu.get(den, {}) and cpu[den][rnd] > 0]
        if values:
            lines.append(f"| CPU {num} / {den} | {statistics.median(values):.3f} | "
                         f"{spread(values, '{:.3f}')} | {len(values)} |")
    if lines:
        print()
        print("| CPU time (user + system), per round | median | min-max | rounds |")
        print("|---|---|---|---|")
        print("\n".join(lines))
    if "nul" in methods:
        print()
        print("* into the null device: no output bytes to check; nul / nublo is NUL against a file")


main()
