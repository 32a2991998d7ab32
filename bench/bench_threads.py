"""Throughput of a thread pool: the same batch of work done by one thread and by two, for each operation
that runs its C++ part without the interpreter lock. On a 2-core machine two threads should approach
2x; an operation that held the lock would stay at 1x.

Three batches: every bundled file, several times; multi-frame headers as scanners write them (one
functional-group item per frame); and the bundled files read from disk, as a scan of an archive meets
them (evicted from the page cache before each run). A header read of a few microseconds keeps the lock
(handing it over would cost two thread switches, more than the read), so on the small bundled files it
stays near 1x; it gives the lock up once the read proves long, as on the multi-frame headers. The file
reads give it up always (a read may wait on a device): from the page cache that costs more than the
read, from the disk the waits overlap."""
import concurrent.futures
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import morva_file_rs.dcm as dcm  # noqa: E402
from common import corpus_files  # noqa: E402
import dcmbuild  # noqa: E402  (common puts tests/ on the path)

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
MULTIFRAME_ROUNDS = 4


def read_start(path):
    with open(path, "rb") as f:
        f.read(16384)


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


def evict(paths):
    """Drops the files' pages from the page cache, so that the next read waits on the disk."""
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def measure_cold(jobs, paths):
    for name, fn in jobs.items():
        times = {}
        for threads in (1, 2):
            best = None
            for _ in range(3):
                evict(paths)
                t = run(threads, fn, paths)
                best = t if best is None else min(best, t)
            times[threads] = best
        print(f"{name:<28} {len(paths):6d} calls: 1 thread {times[1] * 1e3:8.1f} ms   2 threads {times[2] * 1e3:8.1f} ms   "
              f"speed-up {times[1] / times[2]:4.2f}x")


def measure(jobs, rounds):
    for name, (fn, items) in jobs.items():
        # Enough rounds that one thread's batch takes a tenth of a second or more.
        t0 = time.perf_counter()
        run(2, fn, items)  # warm the caches and the pool
        batch = items * max(rounds, int(0.1 / max(time.perf_counter() - t0, 1e-6)) + 1)
        one = min(run(1, fn, batch) for _ in range(3))
        two = min(run(2, fn, batch) for _ in range(3))
        print(f"{name:<28} {len(batch):6d} calls: 1 thread {one * 1e3:8.1f} ms   2 threads {two * 1e3:8.1f} ms   "
              f"speed-up {one / two:4.2f}x")


def main():
    files = corpus_files()
    data = [p.read_bytes() for p in files]
    paths = [str(p) for p in files]
    profile = dcm.DeidProfile.from_yaml(PROFILE)
    ctx = dcm.Context().deid_profile(PROFILE)
    print(f"{len(files)} bundled files, {ROUNDS} rounds or more per batch; {os.cpu_count()} cores; best of 3")
    measure({
        "parse_header": (tolerant(dcm.parse_header), data),
        "parse_header_full": (tolerant(dcm.parse_header_full), data),
        "read_until_pixels": (tolerant(dcm.read_until_pixels), paths),
        "is_dicom_part10": (tolerant(dcm.is_dicom_part10), paths),
        # For scale: Python's own file reading of what read_until_pixels reads first. Reads from
        # the page cache scale this way in any program (the GIL's hand-over, shared pages).
        "  Python open + read 16 KiB": (read_start, paths),
        "DeidProfile.deid_dcm": (tolerant(profile.deid_dcm), data),
        "Context.deid_header": (tolerant(ctx.deid_header), data),
    }, ROUNDS)
    frames = [50, 100, 200, 400, 800] * 2
    multiframe = [dcmbuild.multiframe(n) for n in frames]
    print(f"{len(multiframe)} multi-frame headers ({min(frames)} to {max(frames)} frames, "
          f"{min(map(len, multiframe)) // 1024} to {max(map(len, multiframe)) // 1024} KiB), {MULTIFRAME_ROUNDS} rounds or more")
    measure({
        "parse_header": (dcm.parse_header, multiframe),
        "Context.parse_header": (ctx.parse_header, multiframe),
        "parse_header_full": (dcm.parse_header_full, multiframe),
        "DeidProfile.deid_dcm": (profile.deid_dcm, multiframe),
    }, MULTIFRAME_ROUNDS)

    print(f"{len(paths)} bundled files read from disk (evicted from the page cache before each run); best of 3")
    measure_cold({
        "read_until_pixels": tolerant(dcm.read_until_pixels),
        "is_dicom_part10": tolerant(dcm.is_dicom_part10),
    }, paths)


if __name__ == "__main__":
    main()
