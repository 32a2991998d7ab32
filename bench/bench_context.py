"""Context's per-call cost: each operation against the module function it wraps, same input, same run.
The goal is at most one microsecond more per call."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import pydicom.data  # noqa: E402

import morva_file_rs.dcm as dcm  # noqa: E402
from common import best_of  # noqa: E402

PROFILE = (pathlib.Path(__file__).resolve().parent.parent / "examples" / "profiles" / "research.yaml").read_text()


def row(name, ctx_fn, module_fn):
    ours = best_of(ctx_fn, repeat=7)
    theirs = best_of(module_fn, repeat=7)
    extra = (ours - theirs) * 1e6
    verdict = "met" if extra <= 1.0 else "NOT met"
    print(f"{name:<40} Context {ours * 1e6:9.2f} us   module {theirs * 1e6:9.2f} us   "
          f"extra {extra:+6.2f} us  (goal <= +1 us: {verdict})")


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
