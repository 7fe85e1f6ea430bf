"""The batch-cost benchmark's table for one case, from the samples that
bench/batch_costs.sh collects (one line per sample, round 0 being the
untimed warm-up): each method's median time, and the ratio between the two
methods, taken within each round, as its median and spread over the rounds;
then whether the ratios' medians meet the case's target.

    batch_report.py RESULTS.tsv CASE       (CASE: small, many, bigdir, replace, tree or treecp)"""
import csv
import statistics
import sys

# Per case: the table's title, the two methods' column names, the ratio as
# (numerator, denominator, how it reads), whether times are per run or per
# sample, and the target for the ratio's median as (at most?, bound).
CASES = {
    "small": {
        "title": "small file, 12 KiB",
        "columns": [("nublo", "NUBLO median"), ("c", "C median")],
        "ratio": ("nublo", "c", "NUBLO / C"),
        "per_run": True,
        "target": (True, 1.05),
    },
    "many": {
        "title": "300 files, 2-20 KiB",
        "columns": [("nublo", "NUBLO median"), ("c", "C median")],
        "ratio": ("c", "nublo", "C loop / NUBLO"),
        "per_run": False,
        "target": (False, 5.0),
    },
    "replace": {
        "title": "300 files, 2-20 KiB, with --replace",
        "columns": [("replace", "NUBLO --replace median"), ("append", "NUBLO median")],
        "ratio": ("replace", "append", "--replace / without"),
        "per_run": False,
        "target": None,
    },
    "bigdir": {
        "title": "new output in a directory",
        "columns": [("big", "NUBLO median, 100,000 entries"), ("empty", "NUBLO median, empty")],
        "ratio": ("big", "empty", "100,000 entries / empty"),
        "per_run": True,
        "target": (True, 1.5),
    },
    "tree": {
        "title": "5,000 files in 50 folders, --parents",
        "columns": [("parents", "NUBLO, a run per 1,000 names"), ("per_file", "NUBLO, a process per file")],
        "ratio": ("per_file", "parents", "per file / per 1,000"),
        "per_run": False,
        "target": None,
    },
    "treecp": {
        "title": "5,000 files in 50 folders, --parents",
        "columns": [("parents", "NUBLO, a run per 1,000 names"), ("cp", "cp --parents, a run per 1,000")],
        "ratio": ("parents", "cp", "NUBLO / cp"),
        "per_run": False,
        "target": None,
    },
}


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:.3f} ms"


def main() -> None:
    path, case = sys.argv[1], sys.argv[2]
    layout = CASES[case]
    with open(path, newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["case"] == case and int(r["round"]) > 0]
    if not rows:
        print("(no timed samples)")
        return
    # time[kind][method][round], in seconds, per run or per sample.
    time = {"wall": {}, "CPU": {}}
    for r in rows:
        per = int(r["runs"]) if layout["per_run"] else 1
        rnd = int(r["round"])
        time["wall"].setdefault(r["method"], {})[rnd] = float(r["wall_s"]) / per
        time["CPU"].setdefault(r["method"], {})[rnd] = (float(r["user_s"]) + float(r["sys_s"])) / per
    unit = "per run" if layout["per_run"] else "per sample"
    num, den, ratio_name = layout["ratio"]
    (a, a_name), (b, b_name) = layout["columns"]

    print(f"| case | {a_name} | {b_name} | ratio | ratio median | ratio spread | rounds |")
    print("|---|---|---|---|---|---|---|")
    medians = {}
    for kind in ("wall", "CPU"):
        t = time[kind]
        rounds = sorted(set(t.get(num, {})) & set(t.get(den, {})))
        ratios = [t[num][rnd] / t[den][rnd] for rnd in rounds if t[den][rnd] > 0]
        if not ratios:
            continue
        median = statistics.median(ratios)
        medians[kind] = median
        print(f"| {layout['title']}, {kind} {unit} | {ms(statistics.median(t[a].values()))} "
              f"| {ms(statistics.median(t[b].values()))} | {ratio_name} | {median:.3f} "
              f"| {min(ratios):.3f}..{max(ratios):.3f} | {len(ratios)} |")
    if layout["target"] is None:
        return
    at_most, bound = layout["target"]
    verdicts = []
    for kind, median in medians.items():
        met = median <= bound if at_most else median >= bound
        verdicts.append(f"{kind} {median:.3f} {'met' if met else 'NOT met'}")
    print()
    print(f"target, ratio median {'at most' if at_most else 'at least'} {bound:g}: {', '.join(verdicts)}")


main()
