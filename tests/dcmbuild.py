"""Small DICOM fixtures built in memory: bare data sets, Part 10 files and hand-made elements."""
import io
import struct

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

PREAMBLE = b"\0" * 128
LONG_VRS = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}


def dataset(**elements):
    """A pydicom data set from keyword=value pairs."""
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return ds


def bare(ds, implicit=True):
    """The data set encoded without preamble, magic or meta group (little endian)."""
    fp = DicomBytesIO()
    fp.is_little_endian = True
    fp.is_implicit_VR = implicit
    write_dataset(fp, ds)
    return fp.getvalue()


def part10(ds, transfer_syntax=ExplicitVRLittleEndian):
    """A complete Part 10 file as pydicom writes it."""
    ds = ds.copy()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
    ds.file_meta.TransferSyntaxUID = transfer_syntax
    out = io.BytesIO()
    implicit = transfer_syntax == ImplicitVRLittleEndian
    pydicom.dcmwrite(out, ds, implicit_vr=implicit, little_endian=True, enforce_file_format=True)
    return out.getvalue()


def multiframe(frames):
    """A multi-frame header as scanners write them: one item of functional groups per frame (plane
    position and orientation, frame content, pixel measures, window, rescale), ahead of a small pixel
    data element."""
    def frame(k):
        return dataset(
            PlanePositionSequence=[dataset(ImagePositionPatient=[-125.5, -130.25, 2.5 * k])],
            PlaneOrientationSequence=[dataset(ImageOrientationPatient=[1, 0, 0, 0, 1, 0])],
            FrameContentSequence=[dataset(
                FrameAcquisitionNumber=k, FrameReferenceDateTime="20240131120000.%06d" % k,
                FrameAcquisitionDateTime="20240131120000.%06d" % k, StackID="1", InStackPositionNumber=k + 1,
                DimensionIndexValues=[1, k + 1])],
            PixelMeasuresSequence=[dataset(PixelSpacing=[0.5, 0.5], SliceThickness=2.5)],
            FrameVOILUTSequence=[dataset(WindowCenter=40, WindowWidth=400)],
            PixelValueTransformationSequence=[dataset(RescaleIntercept=-1024, RescaleSlope=1, RescaleType="HU")],
        )
    root = "1.2.826.0.1.3680043.8.498."
    ds = dataset(
        SOPClassUID="1.2.840.10008.5.1.4.1.1.4.1", SOPInstanceUID=root + "3.4", Modality="MR",
        PatientName="Frames^Many", PatientID="MF1", StudyDate="20240131", StudyInstanceUID=root + "1",
        SeriesInstanceUID=root + "2", SeriesNumber=3, NumberOfFrames=frames, Rows=2, Columns=2,
        BitsAllocated=16, PerFrameFunctionalGroupsSequence=[frame(k) for k in range(frames)],
        PixelData=bytes(8 * frames),
    )
    return part10(ds)


def tag_parts(tag):
    return tag >> 16, tag & 0xFFFF


def implicit(tag, value, length=None):
    """One implicit VR little endian element; `length` overrides the declared length."""
    group, element = tag_parts(tag)
    return struct.pack("<HHI", group, element, len(value) if length is None else length) + value


def explicit(tag, vr, value, length=None):
    """One explicit VR little endian element; `length` overrides the declared length."""
    group, element = tag_parts(tag)
    n = len(value) if length is None else length
    if vr in LONG_VRS:
        return struct.pack("<HH2sHI", group, element, vr.encode(), 0, n) + value
    return struct.pack("<HH2sH", group, element, vr.encode(), n) + value


def meta(transfer_syntax=None, group_length=True, extra=b""):
    """A file meta group. `transfer_syntax`: a UID text, raw value bytes, or None to leave it out;
    `group_length`: True computes (0002,0000), an int writes that value, False leaves it out."""
    body = explicit(0x00020001, "OB", b"\0\1")
    body += explicit(0x00020002, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
    body += explicit(0x00020003, "UI", uid("1.2.3.4.5"))
    if transfer_syntax is not None:
        value = uid(transfer_syntax) if isinstance(transfer_syntax, str) else transfer_syntax
        body += explicit(0x00020010, "UI", value)
    body += extra
    if group_length is False:
        return body
    value = len(body) if group_length is True else group_length
    return explicit(0x00020000, "UL", struct.pack("<I", value)) + body


def uid(text):
    """A UID value padded to even length with NUL."""
    raw = text.encode()
    return raw + b"\0" if len(raw) % 2 else raw


def text(value):
    """A text value padded to even length with a space."""
    raw = value.encode()
    return raw + b" " if len(raw) % 2 else raw


def us(*values):
    return struct.pack("<%dH" % len(values), *values)


def fd(*values):
    return struct.pack("<%dd" % len(values), *values)
