"""Shared helpers of the benchmarks: the pydicom corpus, timing, ratio lines."""
import pathlib
import time


def corpus_files():
    import pydicom.data

    base = pathlib.Path(pydicom.data.__file__).parent
    return sorted((base / "test_files").glob("*.dcm")) + sorted((base / "charset_files").glob("*.dcm"))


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
