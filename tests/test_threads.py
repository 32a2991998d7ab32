"""Every operation run from several threads at once gives what it gives in one thread: the C++ work
runs without the interpreter lock, so this is where shared state or a released-too-early object
would show."""
import concurrent.futures
import sys
import threading
import time

import pytest

import dcmbuild
import morva_file_rs.dcm as dcm
from reference import corpus_files

# Deterministic (no jitter), so that the outputs of two runs can be compared.
PROFILE = """
version: 1
name: threads
dicom:
  date-increment: -3
  salt: threads
  remove-private-tags: true
  filenames:
    - input-regex: '^(?P<stem>.+)\\.dcm$'
      output: "{stem}-{Modality}.dcm"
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

WORKERS = 4
ROUNDS = 3


def outcome(call):
    """The result of call(), or its exception's type and text: errors must match too."""
    try:
        result = call()
    except Exception as e:  # noqa: BLE001 - the exception is the outcome being compared
        return ("raised", type(e).__name__, str(e))
    if isinstance(result, list) and result and hasattr(result[0], "paths"):
        return [(g.paths, g.is_localizer) for g in result]
    return result


def per_file_calls(path, data, profile, ctx):
    s = str(path)
    return {
        "parse_header": lambda: dcm.parse_header(data, ["Modality", "ImageType"]),
        "parse_header_full": lambda: dcm.parse_header_full(data),
        "read_until_pixels": lambda: dcm.read_until_pixels(s),
        "is_dicom_part10": lambda: dcm.is_dicom_part10(s),
        "get_morva_meta": lambda: dcm.get_morva_meta(dcm.parse_header(data)),
        "deid_dcm": lambda: profile.deid_dcm(data),
        "deid_dcm_with_report": lambda: profile.deid_dcm_with_report(data),
        "ctx.parse_header": lambda: ctx.parse_header(data),
        "ctx.read_until_pixels": lambda: ctx.read_until_pixels(s),
        "ctx.deid_header": lambda: ctx.deid_header(data),
        "ctx.rename_file": lambda: ctx.rename_file(path.name, data),
    }


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    # The bundled files, and a header long enough that reading it gives the lock up midway.
    long_header = tmp_path_factory.mktemp("threads") / "multiframe.dcm"
    long_header.write_bytes(dcmbuild.multiframe(2000))
    return [(p, p.read_bytes()) for p in [*corpus_files(), long_header]]


def test_operations_from_many_threads_match_one_thread(corpus):
    profile = dcm.DeidProfile.from_yaml(PROFILE)
    ctx = dcm.Context().include_tags(["Modality"]).deid_profile(PROFILE)
    jobs = []
    for path, data in corpus:
        for name, call in per_file_calls(path, data, profile, ctx).items():
            jobs.append(((path.name, name), call))
    headers = [(str(p), dcm.parse_header(d)) for p, d in corpus if not isinstance(outcome(
        lambda d=d: dcm.parse_header(d)), tuple)]
    jobs.append((("*", "group_series"), lambda: dcm.group_series(headers, [], True)))
    jobs.append((("*", "ctx.group_series"), lambda: ctx.group_series(headers)))
    jobs.append((("*", "create_dcm_as_bytes"),
                 lambda: dcm.create_dcm_as_bytes({"PatientName": "A^B", "Rows": 2, "PixelData": bytes(8192)})))

    expected = {key: outcome(call) for key, call in jobs}
    assert sum(1 for v in expected.values() if not isinstance(v, tuple)) > len(jobs) // 2

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        # Every job several times, interleaved, so that the same operation runs in two threads at once.
        futures = [(key, pool.submit(outcome, call)) for _ in range(ROUNDS) for key, call in jobs]
        for key, future in futures:
            assert future.result() == expected[key], key


def runs_of_other_thread_during(call, repeat, until_it_runs=False):
    """How often another thread got to run while call() ran `repeat` times (or until it ran once).
    Forced switches are put off (a long switch interval) and the other thread gives the lock up after
    each run, so it runs only where call() itself releases the interpreter lock."""
    runs = 0
    stop = threading.Event()

    def other():
        nonlocal runs
        while not stop.is_set():
            runs += 1
            time.sleep(0)  # releases the lock, then waits for it

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    thread = threading.Thread(target=other)
    try:
        thread.start()
        while runs == 0:
            time.sleep(0.001)
        before = runs
        for _ in range(repeat):
            call()
            if until_it_runs and runs > before:
                break
        return runs - before
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        thread.join()


def test_header_reads_release_the_lock_only_when_long(corpus):
    files = {p.name: d for p, d in corpus}
    small, large = files["CT_small.dcm"], files["multiframe.dcm"]
    ctx = dcm.Context()
    for name, read in [("parse_header", dcm.parse_header), ("ctx.parse_header", ctx.parse_header)]:
        # A long read gives the other thread its chance (which a busy machine may let pass).
        assert runs_of_other_thread_during(lambda: read(large), 1000, until_it_runs=True) > 0, name
        assert runs_of_other_thread_during(lambda: read(small), 100) == 0, name
    # Work that is always long gives the lock up from its start.
    assert runs_of_other_thread_during(lambda: dcm.parse_header_full(small), 1000, until_it_runs=True) > 0
