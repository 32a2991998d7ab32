"""Shared helpers of the benchmarks: timing and ratio lines. The pydicom corpus and the pure-Python
reference come from the tests' module (tests/reference.py), so both measure and check the same."""
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from reference import corpus_files  # noqa: E402,F401


def best_of(fn, repeat=5, number=None, budget=0.3):
    """Seconds per call of fn: the best of `repeat` runs of `number` calls (chosen to fill `budget`)."""
    if number is None:
        number = 1
        while True:
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            if time.perf_counter() - t0 > budget / repeat or number > 1 << 20:
                break
            number *= 4
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def median_of(fn, repeat=7, number=None, budget=0.3):
    """Seconds per call of fn: the median of `repeat` runs of `number` calls (chosen to fill `budget`)."""
    if number is None:
        number = calibrate(fn, budget / repeat)
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return statistics.median(times)


def paired_medians(fns, repeat=7, budget=0.1):
    """Seconds per call of each of fns, measured in turns (one run of each per round, medians over
    the rounds), so that a slow spell of the machine falls on all of them alike."""
    numbers = [calibrate(fn, budget / repeat / len(fns)) for fn in fns]
    times = [[] for _ in fns]
    for _ in range(repeat):
        for fn, number, out in zip(fns, numbers, times):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            out.append((time.perf_counter() - t0) / number)
    return [statistics.median(t) for t in times]


def calibrate(fn, budget):
    """Calls per run so that one run takes about `budget` seconds."""
    number = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        elapsed = time.perf_counter() - t0
        if elapsed > budget or number > 1 << 20:
            return number
        number *= 2 if elapsed > budget / 8 else 4


def report_floor(name, ours, floor, within):
    """A line comparing our time with a floor (the least any implementation must spend)."""
    times = ours / floor if floor > 0 else float("inf")
    goal = f"  (goal <= {within}x floor: {'met' if times <= within else 'NOT met'})"
    print(f"{name:<58} ours {ours * 1e6:10.1f} us   floor {floor * 1e6:9.1f} us   {times:6.2f}x floor{goal}")
    return times


def report(name, ours, theirs, target=None):
    ratio = theirs / ours if ours > 0 else float("inf")
    goal = "" if target is None else f"  (goal >= {target}x: {'met' if ratio >= target else 'NOT met'})"
    print(f"{name:<58} ours {ours * 1e6:10.1f} us   peer {theirs * 1e6:10.1f} us   {ratio:7.1f}x{goal}")
    return ratio
