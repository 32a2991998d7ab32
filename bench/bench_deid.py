"""De-identification against pydicom: a typical profile over the bundled corpus (read, apply the same
changes, write), and the cost of one run on a 50 MB file against producing one output buffer of its
size."""
import datetime
import hashlib
import io
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian, generate_uid  # noqa: E402

from morva_file_rs.dcm import DeidProfile  # noqa: E402
from common import best_of, corpus_files, report  # noqa: E402

PROFILE = """\
version: 1
dicom:
  date-increment: -10
  remove-private-tags: true
  fields:
    - name: PatientName
      remove: true
    - name: StudyDate
      replace-with: "20000101"
    - name: StudyInstanceUID
      hashuid: true
    - name: SeriesInstanceUID
      hashuid: true
    - name: SOPInstanceUID
      hashuid: true
    - name: SeriesDate
      increment-date: true
    - name: AcquisitionDate
      increment-date: true
"""

UIDS = ("StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID")
SHIFTED = ("SeriesDate", "AcquisitionDate")


def pydicom_hash_uid(value):
    """The UID hashing rule (default counts, no salt), as a pydicom user would write it."""
    comps = value.split(".")
    if len(comps) < 5:
        raise ValueError("UID is too short to be hashed")
    digest = "".join(str(b) for b in hashlib.sha256(value.encode()).digest())
    groups = [("1" + g[1:]) if g.startswith("0") else g for g in (digest[6 * k:6 * k + 6] for k in range(6))]
    parts = comps[:4] + groups + [comps[-1][-6:]]
    out = ".".join(parts)
    while len(out) > 64 and len(parts) > 1:
        if len(parts[-2]) <= 1:
            del parts[-2]
        else:
            parts[-2] = parts[-2][:-1]
        out = ".".join(parts)
    return out


def pydicom_deid(data):
    ds = pydicom.dcmread(io.BytesIO(data), force=True)
    ds.remove_private_tags()
    if "PatientName" in ds:
        del ds.PatientName
    if "StudyDate" in ds:
        ds.StudyDate = "20000101"
    else:
        ds.add_new(0x00080020, "DA", "20000101")
    for kw in UIDS:
        if kw in ds and ds[kw].value:
            ds[kw].value = pydicom_hash_uid(str(ds[kw].value))
    for kw in SHIFTED:
        if kw in ds and ds[kw].value:
            day = datetime.datetime.strptime(str(ds[kw].value), "%Y%m%d") - datetime.timedelta(days=10)
            ds[kw].value = day.strftime("%Y%m%d")
    out = io.BytesIO()
    ds.save_as(out)
    return out.getvalue()


def usable(profile, files):
    """The corpus files both tools de-identify."""
    out = []
    for path in files:
        data = path.read_bytes()
        try:
            profile.deid_dcm(data)
            pydicom_deid(data)
        except Exception:
            continue
        out.append(data)
    return out


def large_file(size):
    """A CT-like header followed by 16-bit pixel data up to `size` bytes."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.PatientName = "Bench^Patient"
    ds.StudyDate = ds.SeriesDate = ds.AcquisitionDate = "20240131"
    ds.Rows = 5000
    ds.Columns = 4999
    ds.BitsAllocated = 16
    with tempfile.TemporaryFile() as tmp:
        ds.save_as(tmp, enforce_file_format=True)
        tmp.seek(0)
        head = tmp.read()
    pixel_len = size - len(head) - 12
    pixel_len -= pixel_len & 1
    pixels = (bytes(range(256)) * (pixel_len // 256 + 1))[:pixel_len]
    return head + b"\xe0\x7f\x10\x00OW\x00\x00" + pixel_len.to_bytes(4, "little") + pixels


def main():
    profile = DeidProfile.from_yaml(PROFILE)
    files = usable(profile, corpus_files())

    def ours():
        for data in files:
            profile.deid_dcm(data)

    def theirs():
        for data in files:
            pydicom_deid(data)

    print(f"{len(files)} corpus files, {sum(map(len, files)) / 1e6:.1f} MB")
    report("deid_dcm vs pydicom read + same changes + write (corpus)", best_of(ours, repeat=3),
           best_of(theirs, repeat=3), target=100)
    # A deflated file is compressed again on writing by both tools; zlib's time then dominates.
    plain = [d for d in files if b"1.2.840.10008.1.2.1.99" not in d[:1024]]
    report("  the same without deflated files",
           best_of(lambda: [profile.deid_dcm(d) for d in plain], repeat=3),
           best_of(lambda: [pydicom_deid(d) for d in plain], repeat=3), target=100)

    data = large_file(50_000_000)
    assert len(profile.deid_dcm(data)) >= len(data) - 64
    t_deid = best_of(lambda: profile.deid_dcm(data), repeat=5)
    t_buffer = best_of(lambda: bytes(bytearray(len(data))), repeat=5)
    t_copy = best_of(lambda: data[:-1], repeat=5)
    print(f"50 MB file: deid_dcm {t_deid * 1e3:.1f} ms, one zeroed output buffer {t_buffer * 1e3:.1f} ms, "
          f"one copy of the input {t_copy * 1e3:.1f} ms")
    print(f"{'deid_dcm on 50 MB relative to a zeroed buffer of its size':<58} {t_deid / t_buffer:7.2f}x")
    cost = t_deid / t_copy
    print(f"{'deid_dcm on 50 MB relative to one copy into a new bytes':<58} {cost:7.2f}x  "
          f"(goal <= 1.3x: {'met' if cost <= 1.3 else 'NOT met'})")


if __name__ == "__main__":
    main()
