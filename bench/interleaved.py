"""Timed rounds of several programs run side by side, for the benchmark scripts: each round
runs every program once, the order rotating from round to round, each run in a freshly
emptied folder, so a change in the machine's load weighs on every program alike (which
consecutive blocks of runs of one program do not ensure). One warm-up run each first. For
the updater the download step alone is taken as well: from its "[3/5]" line to its "[4/5]".

    interleaved.py OUT RUNS REPORT NAME=COMMAND... [--first-rounds NAME=N] [--may-fail NAME]

Writes {"times": {name: [seconds]}, "steps": [seconds], "failures": {name: count}} to
REPORT. A program given with --first-rounds runs only in the first N rounds (a slow point of
reference); one given with --may-fail (an older build with known faults) has a failed run
counted instead of ending the benchmark."""
import json
import subprocess
import sys
import time


def main(argv):
    out, runs, report, *rest = argv
    programs, limits, may_fail = {}, {}, set()
    while rest:
        item = rest.pop(0)
        if item == "--first-rounds":
            name, n = rest.pop(0).split("=", 1)
            limits[name] = int(n)
        elif item == "--may-fail":
            may_fail.add(rest.pop(0))
        else:
            name, command = item.split("=", 1)
            programs[name] = command
    times = {name: [] for name in programs}
    steps = []
    failures = {name: 0 for name in programs}

    def run(name):
        subprocess.run(["find", out, "-mindepth", "1", "-delete"], check=True)
        start = time.monotonic()
        proc = subprocess.Popen(["bash", "-c", "exec " + programs[name]], cwd=out,
                                stdout=subprocess.PIPE)
        marks = {}
        for line in proc.stdout:
            marks.setdefault(line[:5], time.monotonic())
        if proc.wait() != 0:
            if name not in may_fail:
                sys.exit(f"{name} failed")
            failures[name] += 1
            return None, marks
        return time.monotonic() - start, marks

    for name in programs:
        run(name)
    for round_ in range(int(runs)):
        names = [n for n in programs if round_ < limits.get(n, int(runs))]
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            elapsed, marks = run(name)
            if elapsed is None:
                continue
            times[name].append(elapsed)
            if name == "tarnwick-updater":
                steps.append(marks[b"[4/5]"] - marks[b"[3/5]"])
    with open(report, "w") as f:
        json.dump({"times": times, "steps": steps, "failures": failures}, f)


if __name__ == "__main__":
    main(sys.argv[1:])
