"""read_until_pixels through Python: the bytes before the top-level pixel data, cross-checked with
pydicom on every bundled file, and the errors of the argument conversion and of the reader."""
import os
import subprocess
import sys
import warnings

import pydicom
import pytest
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import DeflatedExplicitVRLittleEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

import morva_file_rs.dcm as dcm
from reference import corpus_files

NOT_DICOM = "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)"
PIXEL_TAGS = (0x7FE00008, 0x7FE00009, 0x7FE00010, 0x00671018)


def pydicom_cut(path):
    """(offset of the first top-level stop element according to pydicom, the data set it read)."""
    with open(path, "rb") as fp, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = pydicom.dcmread(fp, force=True, stop_before_pixels=True)
        return fp.tell(), ds


def flexible_reader_accepts(raw):
    try:
        dcm.parse_header(raw)
    except ValueError as e:
        assert str(e) == "get_dcm_meta failed: " + NOT_DICOM
        return False
    return True


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_bytes_before_top_level_pixel_data(path):
    raw = path.read_bytes()
    try:
        offset, ds = pydicom_cut(path)
    except Exception:  # pydicom cannot read it either: ours must fail cleanly or return a prefix
        try:
            got = dcm.read_until_pixels(str(path))
        except RuntimeError:
            return
        assert raw.startswith(got)
        return
    ts = getattr(getattr(ds, "file_meta", None), "TransferSyntaxUID", None)
    if ts == DeflatedExplicitVRLittleEndian:
        # A compressed stream has no element boundaries to cut at: the whole file is the prefix.
        assert dcm.read_until_pixels(str(path)) == raw
        return
    if raw[128:132] != b"DICM" and not flexible_reader_accepts(raw):
        # Not a Part 10 file and not a little-endian bare data set (big endian, leading junk): the
        # partial reader rejects what the flexible reader rejects.
        with pytest.raises(RuntimeError) as e:
            dcm.read_until_pixels(str(path))
        assert str(e.value) == NOT_DICOM
        return
    got = dcm.read_until_pixels(str(path))
    assert got == raw[:offset]
    # A whole file is returned only when it holds no stop tag at the top level.
    assert (len(got) == len(raw)) == (not any(t in ds for t in PIXEL_TAGS) and offset == len(raw))


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_header_of_the_cut_equals_header_of_the_file(path):
    raw = path.read_bytes()
    try:
        cut = dcm.read_until_pixels(str(path))
        full = dcm.parse_header(raw)
    except (RuntimeError, ValueError):
        return
    assert dcm.parse_header(cut) == full


def write(path, ds, implicit=False, enforce=True):
    if enforce:
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3"
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
        ds.save_as(path, enforce_file_format=True)
    else:
        ds.save_as(path, implicit_vr=implicit, little_endian=True, enforce_file_format=False)


def base_dataset():
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "1.2.3"
    ds.PatientName = "Doe^Jane"
    ds.ImageComments = "Comments long enough for a bare data set of more than 132 bytes. " * 3
    ds.Rows = 2
    ds.Columns = 2
    ds.BitsAllocated = 8
    ds.PixelRepresentation = 0
    return ds


def with_icon(undefined):
    ds = base_dataset()
    icon = Dataset()
    icon.Rows = 1
    icon.Columns = 1
    icon.BitsAllocated = 8
    icon.PixelRepresentation = 0
    icon.PixelData = b"\x01\x02"
    ds.IconImageSequence = Sequence([icon])
    if undefined:
        ds["IconImageSequence"].is_undefined_length = True
        icon.is_undefined_length_sequence_item = True
    ds.PixelData = b"\x00" * 4
    return ds


@pytest.mark.parametrize("undefined", [True, False], ids=["undefined_length", "defined_length"])
def test_pixel_data_inside_a_sequence_does_not_stop(tmp_path, undefined):
    path = tmp_path / "icon.dcm"
    write(path, with_icon(undefined))
    raw = path.read_bytes()
    offset, _ = pydicom_cut(path)
    got = dcm.read_until_pixels(str(path))
    assert got == raw[:offset]
    assert raw[offset:offset + 4] == b"\xe0\x7f\x10\x00"
    assert b"\xe0\x7f\x10\x00" in got  # the nested one is before the cut


@pytest.mark.parametrize("implicit", [True, False], ids=["implicit", "explicit"])
@pytest.mark.parametrize("enforce", [True, False], ids=["part10", "bare"])
def test_syntaxes_and_bare_data_sets(tmp_path, implicit, enforce):
    ds = base_dataset()
    ds.PixelData = b"\x00" * 4
    path = tmp_path / "f.dcm"
    write(path, ds, implicit=implicit, enforce=enforce)
    raw = path.read_bytes()
    got = dcm.read_until_pixels(str(path))
    assert raw[len(got):len(got) + 4] == b"\xe0\x7f\x10\x00"
    assert dcm.parse_header(got)["PatientName"] == "Doe^Jane"


def test_caller_stop_tags_come_before_the_defaults(tmp_path):
    ds = base_dataset()
    ds.PixelData = b"\x00" * 4
    path = tmp_path / "f.dcm"
    write(path, ds)
    raw = path.read_bytes()
    sop_class = raw.index(b"\x08\x00\x16\x00UI", 132)
    rows = raw.index(b"\x28\x00\x10\x00US")
    assert dcm.read_until_pixels(str(path), [(0x0008, 0x0016)]) == raw[:sop_class]
    assert dcm.read_until_pixels(str(path), stop_tags=[(0x0028, 0x0010), (0x0008, 0x0016)]) == raw[:sop_class]
    assert dcm.read_until_pixels(str(path), ((0x0028, 0x0010),)) == raw[:rows]
    # An absent tag changes nothing; None is the same as no argument.
    pixel = raw.index(b"\xe0\x7f\x10\x00")
    assert dcm.read_until_pixels(str(path), [(0x0009, 0x0010)]) == raw[:pixel]
    assert dcm.read_until_pixels(str(path), None) == raw[:pixel]
    assert dcm.read_until_pixels(path=str(path)) == raw[:pixel]


def test_file_without_stop_tag_is_returned_whole(tmp_path):
    path = tmp_path / "f.dcm"
    write(path, base_dataset())
    assert dcm.read_until_pixels(str(path)) == path.read_bytes()


def test_file_beyond_the_limit_without_stop_tag(tmp_path):
    ds = base_dataset()
    path = tmp_path / "big.dcm"
    write(path, ds)
    head = path.read_bytes()
    # A private OB element that claims the rest of a 50,000,100-byte file (sparse on disk).
    size = 50_000_100
    elem = b"\x09\x00\x10\x10OB\x00\x00" + (size - len(head) - 12).to_bytes(4, "little")
    with open(path, "r+b") as f:
        f.seek(len(head))
        f.write(elem)
        f.truncate(size)
    with pytest.raises(RuntimeError) as e:
        dcm.read_until_pixels(str(path))
    assert str(e.value) == (
        "Could not find stop tags within max_size limit of 50000000 bytes. Consider increasing max_size or "
        "checking if this is a valid DICOM file.")


@pytest.mark.parametrize("content,message", [
    (b"", NOT_DICOM),
    (b"\x08\x00\x16\x00", NOT_DICOM),
    (b"\x89PNG\r\n\x1a\n" + bytes(300), NOT_DICOM),
    (b"%PDF-1.4\n" + bytes(300), NOT_DICOM),
    (bytes(128) + b"DICM" + b"\x02\x00\x10\x00UI\x08\x001.2.3.4\x00" + b"\x08\x00\x16\x00UI\x02\x0012",
     "Unsupported transfer syntax: 1.2.3.4"),
    (bytes(128) + b"DICM" + b"\x08\x00\x16\x00UI\x02\x0012" + b"\x10\x00\x10\x00zz\x02\x00AB",
     "Failed to decode header: "),
], ids=["empty", "short", "png", "pdf", "unknown_syntax", "bad_vr"])
def test_reader_errors_are_runtime_errors(tmp_path, content, message):
    path = tmp_path / "x.dcm"
    path.write_bytes(content)
    with pytest.raises(RuntimeError) as e:
        dcm.read_until_pixels(str(path))
    assert str(e.value) == message or (message.endswith(": ") and str(e.value).startswith(message))


def test_file_that_cannot_be_opened(tmp_path):
    with pytest.raises(OSError) as e:
        dcm.read_until_pixels(str(tmp_path / "missing.dcm"))
    assert type(e.value) is FileNotFoundError and e.value.errno == 2
    assert str(e.value) == f"Could not open file: {os.strerror(2)} (os error 2)"


def test_directory_fails_to_read(tmp_path):
    with pytest.raises(RuntimeError) as e:
        dcm.read_until_pixels(str(tmp_path))
    assert str(e.value) == f"Failed to read file: {os.strerror(21)} (os error 21)"


@pytest.mark.parametrize("kwargs,exc,name", [
    ({"path": b"x.dcm"}, TypeError, "path"),
    ({"path": None}, TypeError, None),
    ({"path": "x", "stop_tags": "7FE00010"}, TypeError, "stop_tags"),
    ({"path": "x", "stop_tags": [(0x7FE0,)]}, TypeError, "stop_tags"),
    ({"path": "x", "stop_tags": [(0x7FE0, 0x10, 1)]}, TypeError, "stop_tags"),
    ({"path": "x", "stop_tags": [(0x7FE0, "0010")]}, TypeError, "stop_tags"),
    ({"path": "x", "stop_tags": [(0x7FE0, 16.0)]}, TypeError, "stop_tags"),
    ({"path": "x", "stop_tags": [0x7FE00010]}, TypeError, "stop_tags"),
    ({"path": "x", "stop_tags": [(0x10000, 0)]}, OverflowError, "stop_tags"),
    ({"path": "x", "stop_tags": [(0, -1)]}, OverflowError, "stop_tags"),
    ({"path": "x", "stop_tags": [(2 ** 80, 0)]}, OverflowError, "stop_tags"),
], ids=["bytes_path", "none_path", "str_tags", "short_pair", "long_pair", "str_element", "float_element",
        "bare_int", "group_too_large", "negative_element", "huge_group"])
def test_argument_errors(kwargs, exc, name):
    with pytest.raises(exc) as e:
        dcm.read_until_pixels(**kwargs)
    assert type(e.value) is exc
    if name is not None:
        assert str(e.value).startswith(f"argument '{name}': ")


def test_signature_and_arity():
    assert dcm.read_until_pixels.__text_signature__ == "(path, stop_tags=None)"
    with pytest.raises(TypeError):
        dcm.read_until_pixels()
    with pytest.raises(TypeError):
        dcm.read_until_pixels("a", None, 1)
    with pytest.raises(TypeError):
        dcm.read_until_pixels("a", tags=None)


def test_a_fifo_without_writer_does_not_hang_the_interpreter(tmp_path):
    # The interpreter lock is held for the whole call: opening a FIFO must not block on a writer.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    code = ("import morva_file_rs.dcm as d\n"
            "for f in (d.is_dicom_part10, d.read_until_pixels):\n"
            "    try:\n        f(%r)\n    except (OSError, RuntimeError) as e:\n        print(type(e).__name__)\n" % str(fifo))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["OSError", "RuntimeError"]
