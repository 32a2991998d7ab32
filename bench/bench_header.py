"""Header reading against pydicom: the whole bundled corpus, a large synthetic file, and the
parse_header / parse_header_full targets on CT_small and MR_small."""
import io
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian  # noqa: E402

import morva_file_rs.dcm as dcm  # noqa: E402
from common import best_of, corpus_files, report  # noqa: E402  (common puts tests/ on the path)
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
    for name in ["CT_small.dcm", "MR_small.dcm"]:
        data = (base / name).read_bytes()
        report(f"parse_header_full {name} vs full dcmread walked to rows",
               best_of(lambda: dcm.parse_header_full(data)), best_of(lambda: pydicom_rows(data)), target=20)


if __name__ == "__main__":
    main()
