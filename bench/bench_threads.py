"""Throughput of a thread pool: the same batch of work (every bundled file, several times) done by one
thread and by two, for each operation that runs its C++ part without the interpreter lock. On a
2-core machine two threads should approach 2x; an operation that held the lock would stay at 1x."""
import concurrent.futures
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import morva_file_rs.dcm as dcm  # noqa: E402
from common import corpus_files  # noqa: E402

PROFILE = """
version: 1
name: bench
dicom:
  date-increment: -3
  salt: bench
  remove-private-tags: true
  fields:
    - name: PatientName
      replace-with: ANON
    - name: PatientID
      hash: true
    - name: StudyDate
      increment-date: true
    - regex: '.*InstanceUID$'
      hashuid: true
"""
ROUNDS = 40


def tolerant(fn):
    def call(arg):
        try:
            fn(arg)
        except (ValueError, RuntimeError, OSError):
            pass  # a few bundled files are meant to fail; failing costs work too
    return call


CHUNK = 32


def run(pool_size, fn, items):
    # Each task is a run of items, as a pool that feeds many small files would be used: a
    # ThreadPoolExecutor ignores map's chunksize, and a future per 10-us call would measure the
    # executor's own locking (which holds the interpreter lock) rather than the calls.
    def task(chunk):
        for item in chunk:
            fn(item)

    chunks = [items[i:i + CHUNK] for i in range(0, len(items), CHUNK)]
    with concurrent.futures.ThreadPoolExecutor(pool_size) as pool:
        t0 = time.perf_counter()
        for _ in pool.map(task, chunks):
            pass
        return time.perf_counter() - t0


def main():
    files = corpus_files()
    data = [p.read_bytes() for p in files]
    paths = [str(p) for p in files]
    profile = dcm.DeidProfile.from_yaml(PROFILE)
    ctx = dcm.Context().deid_profile(PROFILE)
    jobs = {
        "parse_header": (tolerant(dcm.parse_header), data),
        "parse_header_full": (tolerant(dcm.parse_header_full), data),
        "read_until_pixels": (tolerant(dcm.read_until_pixels), paths),
        "is_dicom_part10": (tolerant(dcm.is_dicom_part10), paths),
        "DeidProfile.deid_dcm": (tolerant(profile.deid_dcm), data),
        "Context.deid_header": (tolerant(ctx.deid_header), data),
    }
    print(f"{len(files)} files x {ROUNDS} rounds per batch; {os.cpu_count()} cores; best of 3")
    for name, (fn, items) in jobs.items():
        batch = items * ROUNDS
        run(2, fn, items)  # warm the caches and the pool
        one = min(run(1, fn, batch) for _ in range(3))
        two = min(run(2, fn, batch) for _ in range(3))
        print(f"{name:<28} 1 thread {one * 1e3:8.1f} ms   2 threads {two * 1e3:8.1f} ms   speed-up {one / two:4.2f}x")


if __name__ == "__main__":
    main()
