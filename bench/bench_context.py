"""Context's per-call cost: each operation against the module function it wraps, same input, same run.
The goal is at most one microsecond more per call."""
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import pydicom.data  # noqa: E402

import morva_file_rs.dcm as dcm  # noqa: E402
from common import calibrate  # noqa: E402

PROFILE = (pathlib.Path(__file__).resolve().parent.parent / "examples" / "profiles" / "research.yaml").read_text()


def per_call(fn, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def row(name, ctx_fn, module_fn, rounds=81):
    """Interleaved rounds (Context, module, module, Context, ...) so that load on a shared machine
    falls on both alike; the extra cost is the median of the per-round differences, with the
    spread of the middle half of them."""
    number = calibrate(module_fn, 0.01)
    diffs, ours, theirs = [], [], []
    for k in range(rounds):
        if k % 2:
            m = per_call(module_fn, number)
            c = per_call(ctx_fn, number)
        else:
            c = per_call(ctx_fn, number)
            m = per_call(module_fn, number)
        ours.append(c)
        theirs.append(m)
        diffs.append((c - m) * 1e6)
    diffs.sort()
    extra = statistics.median(diffs)
    q1, q3 = diffs[len(diffs) // 4], diffs[3 * len(diffs) // 4]
    verdict = "met" if extra <= 1.0 else "NOT met"
    print(f"{name:<40} Context {statistics.median(ours) * 1e6:9.2f} us   module "
          f"{statistics.median(theirs) * 1e6:9.2f} us   extra {extra:+6.2f} us (middle half {q1:+.2f}..{q3:+.2f}, "
          f"min Context {min(ours) * 1e6:.2f} vs module {min(theirs) * 1e6:.2f})  (goal <= +1 us: {verdict})")


def main():
    path = pydicom.data.get_testdata_file("CT_small.dcm")
    data = pathlib.Path(path).read_bytes()
    tags = ["Modality", "SOPClassUID"]
    ctx = dcm.Context().include_tags(tags).deid_profile(PROFILE)
    profile = dcm.DeidProfile.from_yaml(PROFILE)
    row("parse_header (CT_small)", lambda: ctx.parse_header(data), lambda: dcm.parse_header(data, tags))
    row("deid_header vs DeidProfile.deid_dcm", lambda: ctx.deid_header(data), lambda: profile.deid_dcm(data))
    row("read_until_pixels (CT_small)", lambda: ctx.read_until_pixels(path), lambda: dcm.read_until_pixels(path))


if __name__ == "__main__":
    main()
