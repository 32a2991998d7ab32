"""De-identification over pydicom's bundled files: every output reads back with pydicom, elements no
action touched keep their value bytes, and a profile that changes nothing gives the data set back
byte for byte."""
import io
import struct

import pydicom
import pytest

from reference import corpus_files
from deidkit import profile

FILES = corpus_files()

TYPICAL = [
    {"name": "PatientName", "remove": True},
    {"name": "StudyDate", "replace-with": "20000101"},
    {"name": "StudyInstanceUID", "hashuid": True},
    {"name": "SeriesInstanceUID", "hashuid": True},
    {"name": "SOPInstanceUID", "hashuid": True},
    {"name": "SeriesDate", "increment-date": True},
    {"name": "AcquisitionDate", "increment-date": True},
]
READER_MESSAGES = (
    "Failed to read file header: ",
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)",
    "Failed to build meta: ",
    "Unknown transfer syntax: ",
    "Failed to parse dataset: ",
    "No elements found in dataset",
    "Failed to parse with both Implicit and Explicit VR: ",
)
TOUCHED = {0x00100010, 0x00080020, 0x0020000D, 0x0020000E, 0x00080018, 0x00080021, 0x00080022}


def load(path):
    return path.read_bytes()


def pydicom_reads(data):
    """pydicom's reading of a file with every value converted, or None when pydicom cannot."""
    try:
        ds = pydicom.dcmread(io.BytesIO(data), force=True)
        for elem in ds.iterall():
            elem.value
        return ds
    except Exception:
        return None


def data_set_bytes(out):
    """The data set part of a file this engine wrote: everything after the meta group."""
    assert out[128:132] == b"DICM"
    pos = 132
    while pos + 8 <= len(out) and struct.unpack_from("<H", out, pos)[0] == 0x0002:
        vr = out[pos + 4:pos + 6]
        if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT", b"UC", b"UR", b"OF", b"OD", b"OL", b"OV", b"SV", b"UV"):
            pos += 12 + struct.unpack_from("<I", out, pos + 8)[0]
        else:
            pos += 8 + struct.unpack_from("<H", out, pos + 6)[0]
    return out[pos:]


def raw_values(ds):
    """{tag: value bytes as stored} for every top-level element (sequences as their repr; an empty
    value, which pydicom may convert on reading, as b"")."""
    out = {}
    for tag in ds.keys():
        raw = ds.get_item(tag)
        value = getattr(raw, "value", None)
        if not isinstance(value, bytes):
            value = ds[tag].value
            value = b"" if value in (None, "", b"") else repr(value)
        out[int(tag)] = value
    return out


def truncated_tags(ds, size):
    """Top-level elements whose value the end of the file (`size` bytes) cuts short: the reader may
    drop them or keep them in part."""
    out = set()
    for tag in ds.keys():
        raw = ds.get_item(tag)
        length, at = getattr(raw, "length", None), getattr(raw, "value_tell", None)
        if length not in (None, 0xFFFFFFFF) and at is not None and at + length > size:
            out.add(int(tag))
    return out


def same_values(a, b, tags):
    """The tags whose values differ: value bytes where pydicom kept them raw on both sides, else the
    converted values."""
    before, after = raw_values(a), raw_values(b)
    differing = []
    for t in tags:
        x, y = before[t], after.get(t)
        if isinstance(x, bytes) != isinstance(y, bytes) and t in b:
            x, y = repr(a[t].value), repr(b[t].value)
        if x != y:
            differing.append(hex(t))
    return differing


@pytest.fixture(scope="module")
def typical():
    return profile(TYPICAL, date_increment=-10, remove_private_tags=True)


@pytest.fixture(scope="module")
def unchanged():
    # A dicom section whose only entries keep fields: resolution runs, nothing is applied.
    return profile([{"name": "PatientName", "keep": True}, {"name": "StudyDate"}])


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_typical_profile_over_corpus(path, typical):
    data = load(path)
    try:
        out = typical.deid_dcm(data)
    except ValueError as err:
        # Only files the reader refuses, or whose values an action cannot convert, may fail.
        assert str(err).startswith(READER_MESSAGES) or "action" in str(err), str(err)
        return
    original = pydicom_reads(data)
    if original is None:
        return
    ours = pydicom_reads(out)
    assert ours is not None, "pydicom cannot read the output"
    assert "PatientName" not in ours
    assert not [t for t in ours.keys() if t.group % 2], "private elements left"
    if "SOPInstanceUID" in original:
        assert ours.file_meta.MediaStorageSOPInstanceUID == ours.SOPInstanceUID
    source = pydicom.dcmread(io.BytesIO(data), force=True)
    result = pydicom.dcmread(io.BytesIO(out))
    untouched = {int(t) for t in source.keys() if t not in TOUCHED and not t.group % 2}
    untouched -= truncated_tags(source, len(data))
    assert untouched <= {int(t) for t in result.keys()}
    differing = same_values(source, result, sorted(untouched))
    assert not differing, differing


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_profile_that_changes_nothing_keeps_the_data_set(path, unchanged):
    data = load(path)
    try:
        out, report = unchanged.deid_dcm_with_report(data)
    except ValueError as err:
        assert str(err).startswith(READER_MESSAGES), str(err)
        return
    assert all(e["action"] in ("keep", "allowlist") and e["value_before"] == e["value_after"] for e in report)
    ours = pydicom.dcmread(io.BytesIO(out))
    theirs = pydicom_reads(data)
    if theirs is None:
        return
    source = pydicom.dcmread(io.BytesIO(data), force=True)
    cut = truncated_tags(source, len(data))
    kept = {int(t) for t in source.keys()} - cut
    assert {int(t) for t in ours.keys()} - cut == kept
    assert not same_values(source, ours, sorted(kept))
    # The same encoding in and out: the data set is the input's, byte for byte. Not comparable: a
    # deflated data set (compressed again), a bare input, and a data set encoded otherwise than its
    # transfer syntax says (written back as the transfer syntax says).
    ts = ours.file_meta.TransferSyntaxUID
    found_implicit = any(getattr(source.get_item(t), "VR", "") is None for t in source.keys())
    if not cut and ts != pydicom.uid.DeflatedExplicitVRLittleEndian and data[128:132] == b"DICM" \
            and found_implicit == ts.is_implicit_VR:
        assert data_set_bytes(out) == data_set_bytes(data), "data set bytes differ"
