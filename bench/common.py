"""Shared helpers of the benchmarks: timing and ratio lines. The pydicom corpus and the pure-Python
reference come from the tests' module (tests/reference.py), so both measure and check the same."""
import pathlib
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


def report(name, ours, theirs, target=None):
    ratio = theirs / ours if ours > 0 else float("inf")
    goal = "" if target is None else f"  (goal >= {target}x: {'met' if ratio >= target else 'NOT met'})"
    print(f"{name:<58} ours {ours * 1e6:10.1f} us   peer {theirs * 1e6:10.1f} us   {ratio:7.1f}x{goal}")
    return ratio
