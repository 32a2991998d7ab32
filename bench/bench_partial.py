"""read_until_pixels on a 50 MB file whose pixel data starts within the first 4 KB, against
pydicom.dcmread(stop_before_pixels=True) and against reading the header bytes alone."""
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import pydicom  # noqa: E402
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian, generate_uid  # noqa: E402

import morva_file_rs.dcm as dcm  # noqa: E402
import pydicom.data  # noqa: E402

from common import best_of, paired_medians, report, report_floor  # noqa: E402

FILE_SIZE = 50_000_000


def make_file(path):
    """A CT-like header of about 2 KB followed by 16-bit pixel data up to FILE_SIZE bytes."""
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
    ds.PatientID = "BENCH-0001"
    ds.StudyDate = "20240131"
    ds.StudyTime = "120000"
    ds.Modality = "CT"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    ds.StudyDescription = "Partial read benchmark"
    ds.SeriesDescription = "Large image"
    ds.ImageComments = "x" * 1500
    ds.Rows = 5000
    ds.Columns = 4999
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    with tempfile.TemporaryFile() as tmp:
        ds.save_as(tmp, enforce_file_format=True)
        tmp.seek(0)
        head = tmp.read()
    pixel_len = FILE_SIZE - len(head) - 12
    pixel_len -= pixel_len & 1
    with open(path, "wb") as f:
        f.write(head)
        f.write(b"\xe0\x7f\x10\x00OW\x00\x00" + pixel_len.to_bytes(4, "little"))
        block = bytes(range(256)) * 4096
        left = pixel_len
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    return len(head)


def main():
    with tempfile.TemporaryDirectory() as d:
        path = str(pathlib.Path(d) / "large.dcm")
        header_len = make_file(path)
        assert header_len < 4096
        assert len(dcm.read_until_pixels(path)) == header_len
        assert "PixelData" not in pydicom.dcmread(path, stop_before_pixels=True)

        def raw_header():
            with open(path, "rb") as f:
                return f.read(header_len)

        ours = best_of(lambda: dcm.read_until_pixels(path))
        theirs = best_of(lambda: pydicom.dcmread(path, stop_before_pixels=True))
        raw = best_of(raw_header)
        print(f"file {FILE_SIZE} bytes, pixel data at byte {header_len}")
        report("read_until_pixels vs pydicom.dcmread(stop_before_pixels)", ours, theirs, target=1)
        # Close to the floor: a ratio near 1 means the partial read costs what the header bytes cost.
        report("read_until_pixels vs open + read of the header bytes alone", ours, raw, target=0.5)

    # A small file as most are: its header against pydicom, and against opening it and reading the
    # same prefix (the floor: what any partial reader must do).
    ct = pydicom.data.get_testdata_file("CT_small.dcm")
    prefix = len(dcm.read_until_pixels(ct))

    def raw_prefix():
        with open(ct, "rb") as f:
            return f.read(prefix)

    # Timed in turns, so that a slow spell of the machine falls on all three alike.
    ours, theirs, floor = paired_medians([lambda: dcm.read_until_pixels(ct),
                                          lambda: pydicom.dcmread(ct, stop_before_pixels=True), raw_prefix],
                                         repeat=9, budget=0.6)
    report("read_until_pixels CT_small vs dcmread(stop_before_pixels)", ours, theirs, target=150)
    report_floor("read_until_pixels CT_small vs open + read of its prefix", ours, floor, within=3)


if __name__ == "__main__":
    main()
