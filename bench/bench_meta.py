"""Metadata mapping and series grouping over 10,000 realistic headers, against a pure-Python
implementation of the same rules (reference.py).

The headers take their values from the files bundled with pydicom (names, dates, times, ages,
weights, descriptions, UIDs, ...) and are arranged as 200 series of 50 images: 48 axial slices with
evenly spaced positions and two sagittal localizers with another matrix size."""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import morva_file_rs.dcm as dcm  # noqa: E402
from common import best_of, report  # noqa: E402  (common puts tests/ on the path)
import reference  # noqa: E402

N_HEADERS = 10_000
SERIES_SIZE = 50
AXIAL = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
SAGITTAL = [0.0, 1.0, 0.0, 0.0, 0.0, -1.0]


def realistic_headers():
    templates = [h for _, h in reference.corpus_headers() if h]
    headers = []
    for k in range(N_HEADERS):
        series, i = divmod(k, SERIES_SIZE)
        h = dict(templates[series % len(templates)])  # a series shares its patient and study values
        localizer = i >= SERIES_SIZE - 2
        h["StudyInstanceUID"] = h.get("StudyInstanceUID") if isinstance(h.get("StudyInstanceUID"), str) else \
            f"1.2.826.0.1.3680043.8.498.{series // 4}.20240102{series % 24:02d}3000"
        h["StudyInstanceUID"] += f".{series // 4}"
        h["SeriesInstanceUID"] = f"1.2.826.0.1.3680043.8.498.{series}.{series * 7 % 1000}"
        h["SeriesNumber"] = series % 20 + 1
        h["InstanceNumber"] = i + 1
        h["ImageOrientationPatient"] = SAGITTAL if localizer else AXIAL
        h["ImagePositionPatient"] = [-120.0, -90.0, 30.0] if localizer else [-120.0, -120.0, -60.0 + 2.5 * i]
        h["Rows"] = h["Columns"] = 256 if localizer else 512
        headers.append(h)
    return headers


def per_header(fn, headers, repeat=5):
    def run():
        for h in headers:
            fn(h)

    return best_of(run, repeat=repeat, number=1) / len(headers)


def main():
    t0 = time.perf_counter()
    headers = realistic_headers()
    pairs = [(f"/data/{k:05d}.dcm", h) for k, h in enumerate(headers)]
    print(f"{len(headers)} headers from the pydicom corpus built in {time.perf_counter() - t0:.1f} s")

    # Same answers first: a benchmark of different results means nothing.
    assert all(dcm.get_morva_meta(h) == reference.get_morva_meta(h) for h in headers)
    ours = [(g.paths, g.is_localizer) for g in dcm.group_series(pairs, [], True)]
    assert ours == reference.group_series(pairs, [], True)
    print(f"{len(ours)} groups, {sum(1 for _, loc in ours if loc)} of them localizers; results identical")

    meta_ours = per_header(dcm.get_morva_meta, headers)
    meta_peer = per_header(reference.get_morva_meta, headers)
    report("get_morva_meta per header", meta_ours, meta_peer, target=10)

    group_ours = best_of(lambda: dcm.group_series(pairs, [], True), repeat=7, number=1) / len(pairs)
    group_peer = best_of(lambda: reference.group_series(pairs, [], True), repeat=7, number=1) / len(pairs)
    report("group_series (split localizers) per header", group_ours, group_peer, target=10)

    group_plain = best_of(lambda: dcm.group_series(pairs, [], False), repeat=7, number=1) / len(pairs)
    group_plain_peer = best_of(lambda: reference.group_series(pairs, [], False), repeat=7, number=1) / len(pairs)
    report("group_series (no split) per header", group_plain, group_plain_peer)

    # Where the time goes: the fixed cost of a call, and a header whose keys are all irrelevant (the
    # dict is scanned, nothing converted).
    empty = best_of(lambda: dcm.get_morva_meta({}))
    irrelevant = {f"Private{k}": "x" * 16 for k in range(26)}
    scan = best_of(lambda: dcm.get_morva_meta(irrelevant))
    print(f"get_morva_meta call on {{}}: {empty * 1e6:.2f} us; on 26 irrelevant keys: {scan * 1e6:.2f} us; "
          f"on a realistic header: {meta_ours * 1e6:.2f} us")


if __name__ == "__main__":
    main()
