"""Header reading against pydicom: the whole bundled corpus, a large synthetic file, and the
parse_header / parse_header_full targets on CT_small and MR_small."""
import io
import marshal
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian  # noqa: E402

import morva_file_rs.dcm as dcm  # noqa: E402
from common import best_of, corpus_files, paired_medians, report, report_floor  # noqa: E402  (common puts tests/ on the path)
from reference import DEFAULT_HEADER_KEYWORDS as KEYWORDS  # noqa: E402



def pydicom_header(data):
    ds = pydicom.dcmread(io.BytesIO(data), stop_before_pixels=True, force=True)
    out = {}
    for kw in KEYWORDS:
        if kw in ds:
            v = ds[kw].value
            out[kw] = list(v) if isinstance(v, pydicom.multival.MultiValue) else v
    return out


def pydicom_rows(data):
    ds = pydicom.dcmread(io.BytesIO(data), force=True)
    rows = []

    def walk(d, prefix, depth):
        for elem in d:
            path = prefix + (elem.keyword or str(elem.tag))
            if elem.VR == "SQ":
                rows.append({"path": path, "keyword": elem.keyword, "tag": str(elem.tag), "depth": depth,
                             "is_sq": True, "value": f"({len(elem.value)} items)"})
                for i, item in enumerate(elem.value):
                    rows.append({"path": f"{path}.{i}", "keyword": f"Item #{i}", "tag": "", "depth": depth + 1,
                                 "is_sq": True, "value": ""})
                    walk(item, f"{path}.{i}.", depth + 2)
            else:
                rows.append({"path": path, "keyword": elem.keyword, "tag": str(elem.tag), "depth": depth,
                             "is_sq": False, "value": str(elem.value)})

    walk(ds, "", 0)
    return rows


def synthetic_large():
    """A header with 2,000 elements, a 300-item sequence and 16 MB of pixel data."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.4"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    ds.PatientName = "Synthetic^Large"
    ds.PatientID = "BENCH"
    ds.StudyInstanceUID = "1.2.3"
    ds.SeriesInstanceUID = "1.2.3.4"
    for i in range(2000):
        ds.add_new((0x0011, 0x1000 + i), "LO", f"value {i}")
    ds.add_new((0x0011, 0x0010), "LO", "BENCH CREATOR")
    items = []
    for i in range(300):
        it = Dataset()
        it.ReferencedSOPInstanceUID = f"1.2.3.{i}"
        it.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.4"
        items.append(it)
    ds.ReferencedImageSequence = items
    ds.Rows = 2048
    ds.Columns = 4096
    ds.BitsAllocated = 16
    ds.PixelData = bytes(2048 * 4096 * 2)
    buf = io.BytesIO()
    ds.save_as(buf, enforce_file_format=True)
    return buf.getvalue()


def synthetic_ct():
    """A 512x512 16-bit CT slice as a scanner writes it (about 0.5 MB)."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = "1.2.3.4.5"
    ds.PatientName = "Synthetic^CT"
    ds.PatientID = "CT-512"
    ds.StudyInstanceUID = "1.2.3"
    ds.SeriesInstanceUID = "1.2.3.4"
    ds.Modality = "CT"
    ds.ImagePositionPatient = [-250.0, -250.0, 12.5]
    ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.PixelSpacing = [0.976562, 0.976562]
    ds.Rows = ds.Columns = 512
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.RescaleIntercept = -1024
    ds.RescaleSlope = 1
    # CT-like numbers: air near 0, tissue near 1000-1100, bone up to 3000.
    pixels = bytearray()
    for y in range(512):
        row = [(x * 7 + y * 13) % 3000 if (x - 256) ** 2 + (y - 256) ** 2 < 200 ** 2 else (x + y) % 40
               for x in range(512)]
        pixels += b"".join(v.to_bytes(2, "little") for v in row)
    ds.PixelData = bytes(pixels)
    buf = io.BytesIO()
    ds.save_as(buf, enforce_file_format=True)
    return buf.getvalue()


def synthetic_multiframe(size=50 * 1024 * 1024):
    """A multi-frame 16-bit file of `size` bytes, nearly all of it pixel data."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.4.1"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4.6"
    ds.PatientName = "Synthetic^Multiframe"
    ds.PatientID = "MF-50"
    ds.Rows = ds.Columns = 512
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    frames = size // (512 * 512 * 2)
    ds.NumberOfFrames = frames
    block = b"".join(((i * 37) % 4096).to_bytes(2, "little") for i in range(65536))
    ds.PixelData = (block * (frames * 512 * 512 * 2 // len(block) + 1))[: frames * 512 * 512 * 2]
    buf = io.BytesIO()
    ds.save_as(buf, enforce_file_format=True)
    return buf.getvalue()


def dict_floor_fn(header):
    """What builds `header` (a parse_header dict) from C data: marshal builds the same keys and
    values (str, int, float, lists of them) straight from a byte buffer, with no parsing of DICOM."""
    blob = marshal.dumps(header, 2)  # version 2: every object built anew, no shared references
    return lambda: marshal.loads(blob)


def text_floor_fn(rows):
    """What builds one str of the rows' total text length from C data."""
    total = sum(len(r["path"]) + len(r["keyword"]) + len(r["tag"]) + len(r["value"]) for r in rows)
    blob = b"x" * total
    return lambda: blob.decode("ascii")


def per_file_rows(readable_names):
    """parse_header against pydicom and against the floor on every bundled file, medians of runs."""
    ratios, floors = [], []
    for name, data in readable_names:
        ours, theirs, floor = paired_medians(
            [lambda: dcm.parse_header(data), lambda: pydicom_header(data), dict_floor_fn(dcm.parse_header(data))],
            repeat=7, budget=0.15)
        ratios.append((theirs / ours, name))
        floors.append((ours / floor, name))
    ratios.sort()
    floors.sort(reverse=True)
    n = len(ratios)
    lowest = ", ".join(f"{r:.0f}x {name}" for r, name in ratios[:3])
    highest = ", ".join(f"{f:.2f}x {name}" for f, name in floors[:3])
    print(f"parse_header per bundled file ({n} files), ratio to pydicom: median "
          f"{statistics.median(r for r, _ in ratios):.0f}x, lowest {lowest}  "
          f"(goal >= 100x on every file: {'met' if ratios[0][0] >= 100 else 'NOT met'})")
    # The goal is the typical file's: a file whose dict holds a key or two has a floor of about
    # 0.1 us, less than any call that reads a file can take; the highest are shown with it.
    median_floor = statistics.median(f for f, _ in floors)
    print(f"parse_header per bundled file, times its floor (same dict from C data): median "
          f"{median_floor:.2f}x, highest {highest}  "
          f"(goal <= 2x on the median file: {'met' if median_floor <= 2 else 'NOT met'})")


def main():
    print("== header reading (ratio = pydicom time / morva time; higher is better)")
    files = [p.read_bytes() for p in corpus_files()]
    readable = []
    for data in files:
        try:
            dcm.parse_header(data)
            pydicom_header(data)
            readable.append(data)
        except Exception:
            pass

    def ours_corpus():
        for d in readable:
            dcm.parse_header(d)

    def theirs_corpus():
        for d in readable:
            pydicom_header(d)

    report(f"parse_header, whole corpus ({len(readable)} files)", best_of(ours_corpus, repeat=3),
           best_of(theirs_corpus, repeat=3))
    large = synthetic_large()
    report(f"parse_header, synthetic {len(large) // 1_000_000} MB file", best_of(lambda: dcm.parse_header(large)),
           best_of(lambda: pydicom_header(large)))
    base = pathlib.Path(pydicom.data.__file__).parent / "test_files"
    for name in ["CT_small.dcm", "MR_small.dcm"]:
        data = (base / name).read_bytes()
        report(f"parse_header {name} vs dcmread(stop_before_pixels)+26 keys",
               best_of(lambda: dcm.parse_header(data)), best_of(lambda: pydicom_header(data)), target=50)
    # These rows are timed in turns (ours, then theirs or the floor, each round), so that a slow
    # spell of the machine falls on both alike.
    for name, target in [("CT_small.dcm", 60), ("MR_small.dcm", 20)]:
        data = (base / name).read_bytes()
        ours, theirs = paired_medians([lambda: dcm.parse_header_full(data), lambda: pydicom_rows(data)],
                                      repeat=7, budget=0.6)
        report(f"parse_header_full {name} vs full dcmread walked to rows", ours, theirs, target=target)
    for label, data in [("synthetic 512x512 CT", synthetic_ct()), ("synthetic 50 MiB multi-frame", synthetic_multiframe())]:
        rows = dcm.parse_header_full(data)
        floor_fn = text_floor_fn(rows)
        del rows
        repeat = 7 if len(data) < 10_000_000 else 3
        ours, floor = paired_medians([lambda: dcm.parse_header_full(data), floor_fn], repeat=repeat, budget=1.0)
        report_floor(f"parse_header_full {label} vs one str of its text", ours, floor, within=3)
    names = {p.read_bytes(): p.name for p in corpus_files()}
    per_file_rows([(names[d], d) for d in readable])


if __name__ == "__main__":
    main()
