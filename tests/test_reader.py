"""The flexible reader as seen through parse_header and parse_header_full: Part 10 files, damaged
meta groups, bare data sets, the bare-data-set test, truncation and the signed-pixel rule."""
import os
import random
import struct

import pytest
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import DeflatedExplicitVRLittleEndian

from morva_file_rs import dcm

from dcmbuild import PREAMBLE, bare, dataset, explicit, implicit, meta, part10, text, uid, us

SHORT = "Failed to read file header: failed to fill whole buffer"
NOT_DICOM = "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)"
NO_ELEMENTS = "No elements found in dataset"
READER_MESSAGES = (
    "Failed to read file header: ",
    NOT_DICOM,
    "Failed to build meta: ",
    "Unknown transfer syntax: ",
    "Failed to parse dataset: ",
    NO_ELEMENTS,
    "Failed to parse with both Implicit and Explicit VR: ",
)
EXPLICIT_LE = "1.2.840.10008.1.2.1"
IMPLICIT_LE = "1.2.840.10008.1.2"


def reader_error(data):
    """The reader's message, checked to come out of both functions with their prefixes."""
    with pytest.raises(ValueError) as header_error:
        dcm.parse_header(data)
    with pytest.raises(ValueError) as full_error:
        dcm.parse_header_full(data)
    header_text, full_text = str(header_error.value), str(full_error.value)
    assert header_text.startswith("get_dcm_meta failed: "), header_text
    assert full_text.startswith("parse_header_full failed: "), full_text
    core = header_text[len("get_dcm_meta failed: "):]
    assert full_text[len("parse_header_full failed: "):] == core
    return core


def rows_by_tag(data):
    return {row["tag"]: row for row in dcm.parse_header_full(data) if row["depth"] == 0}


def values(data):
    return {tag: row["value"] for tag, row in rows_by_tag(data).items()}


def comments(n):
    """A value of n bytes for a trailing (0032,4000) Study Comments, to make a data set long enough."""
    return b"c" * n


# --- short input ----------------------------------------------------------------------------------

# A valid bare implicit data set of exactly 131 bytes: 10 + 16 + 8 + 97.
BARE_131 = (implicit(0x00080060, b"CT") + implicit(0x00100010, text("Doe^John"))
            + implicit(0x00104000, b"c" * 97))
BARE_132 = BARE_131[:26] + implicit(0x00104000, b"c" * 97 + b" ")


@pytest.mark.parametrize("data", [b"", b"\x08", BARE_131, PREAMBLE + b"DIC", b"\0" * 131],
                         ids=["empty", "one-byte", "bare-131", "preamble-DIC", "zeros-131"])
def test_fewer_than_132_bytes(data):
    assert len(data) < 132
    assert reader_error(data) == SHORT


@pytest.mark.parametrize("data", [BARE_132, BARE_131[:26] + implicit(0x00104000, b"c" * 97 + b" " * 41)],
                         ids=["132", "172"])
def test_the_same_data_padded_to_132_bytes_or_more_is_read(data):
    assert len(BARE_131) == 131 and len(data) >= 132
    header = dcm.parse_header(data, ["Modality", "PatientComments"])
    assert header["Modality"] == "CT"
    assert header["PatientName"] == "Doe^John"
    assert header["PatientComments"] == "c" * 97


# --- the bare-data-set test ------------------------------------------------------------------------

def two_elements(first_tag, first_value, second_tag, tail=b"x" * 120, first_length=None):
    return implicit(first_tag, first_value, first_length) + implicit(second_tag, tail)


@pytest.mark.parametrize("data", [
    implicit(0x00000000, struct.pack("<I", 40)) + implicit(0x00100010, text("Doe^John")) + implicit(
        0x00104000, comments(120)),
    two_elements(0x00081030, b"x" * 118, 0x00100010),              # second header starts at 126
    two_elements(0x00081030, b"x" * 200, 0x00100010),              # second header beyond 132
    two_elements(0x00100020, b"ID", 0x00100010),                   # descending
    two_elements(0x00100010, b"AB", 0x00100010),                   # equal
    two_elements(0xFFFEE000, b"AB", 0xFFFEE00D),                   # item tags first
    two_elements(0x00080060, b"CT", 0xFFFEE000),                   # an item tag second
    two_elements(0x00080060, b"CT", 0xFFF00010),                   # second group FFF0
    two_elements(0x00080060, b"CT", 0x00000010),                   # second group 0000
    b"plain text, not DICOM at all. " * 6,
], ids=["group-0000-first", "second-header-at-126", "second-header-beyond", "descending", "equal", "item-first",
        "item-second", "group-FFF0-second", "group-0000-second", "text"])
def test_bare_starts_that_are_rejected(data):
    assert len(data) >= 132
    assert reader_error(data) == NOT_DICOM


@pytest.mark.parametrize("first_length", [2, 116], ids=["short", "second-header-at-124"])
def test_bare_starts_that_are_accepted(first_length):
    data = two_elements(0x00081030, b"x" * first_length, 0x00100010)
    assert values(data)["(0010,0010)"] == "x" * 120


SIGNATURES = {
    "gzip": bytes.fromhex("1F8B"), "png": bytes.fromhex("89504E470D0A1A0A"), "zip": bytes.fromhex("504B0304"),
    "zip-empty": bytes.fromhex("504B0506"), "zip-spanned": bytes.fromhex("504B0708"), "jpeg": bytes.fromhex("FFD8FF"),
    "pdf": b"%PDF", "bmp": b"BM", "gif87": b"GIF87a", "gif89": b"GIF89a", "tiff-le": bytes.fromhex("49492A00"),
    "tiff-be": bytes.fromhex("4D4D002A"), "elf": bytes.fromhex("7F454C46"), "exe": b"MZ",
    "cafebabe": bytes.fromhex("CAFEBABE"), "macho32": bytes.fromhex("CEFAEDFE"), "macho64": bytes.fromhex("CFFAEDFE"),
    "ogg": b"OggS", "flac": b"fLaC", "mp3": b"ID3", "riff": b"RIFF", "matroska": bytes.fromhex("1A45DFA3"),
    "7z": bytes.fromhex("377ABCAF271C"), "rar": bytes.fromhex("526172211A07"), "bzip2": b"BZh",
    "xz": bytes.fromhex("FD377A585A00"),
    "nifti1-le": struct.pack("<I", 348), "nifti2-le": struct.pack("<I", 540),
    "nifti1-be": struct.pack(">I", 348), "nifti2-be": struct.pack(">I", 540),
}


def shaped_like_elements(first_four):
    """Bytes that pass the bare-data-set test by their element structure: a first implicit element
    with the given first four bytes as its tag and a 4-byte value, then (FF00,0010) with 124 bytes."""
    return first_four + struct.pack("<I", 4) + b"abcd" + implicit(0xFF000010, b"v" * 124)


def test_element_shaped_bytes_are_read_without_a_signature():
    data = shaped_like_elements(struct.pack("<HH", 0x0009, 0x1000))
    assert list(rows_by_tag(data)) == ["(0009,1000)", "(FF00,0010)"]


@pytest.mark.parametrize("name", SIGNATURES)
def test_other_file_formats_are_rejected(name):
    signature = SIGNATURES[name]
    if len(signature) <= 4:
        # Only the signature tells these apart from the element-shaped bytes above.
        data = shaped_like_elements((signature + b"\x10\x00")[:4])
    else:
        data = signature + b"\0" * 200
    assert reader_error(data) == NOT_DICOM


# --- bare data sets --------------------------------------------------------------------------------

PATIENT = dict(PatientName="Doe^John", PatientID="ID1", PatientSex="O", PatientComments="c" * 120)


@pytest.mark.parametrize("implicit_vr", [True, False], ids=["implicit", "explicit"])
def test_bare_data_set_is_read(implicit_vr):
    data = bare(dataset(**PATIENT), implicit=implicit_vr)
    header = dcm.parse_header(data)
    assert (header["PatientName"], header["PatientID"], header["PatientSex"]) == ("Doe^John", "ID1", "O")


def test_bare_explicit_data_set_with_sequences_is_read_as_explicit():
    # The first element is not a sequence: read as implicit, its length (the VR letters) is nonsense.
    item = dataset(ReferencedSOPClassUID="1.2.840.10008.5.1.4.1.1.2", ReferencedSOPInstanceUID="1.2.3")
    ds = dataset(Modality="CT", **PATIENT)
    ds.ReferencedImageSequence = Sequence([item, item])
    rows = dcm.parse_header_full(bare(ds, implicit=False))
    assert rows[0]["value"] == "CT"
    assert [(r["path"], r["value"]) for r in rows[1:5]] == [
        ("ReferencedImageSequence", "(2 items)"),
        ("ReferencedImageSequence.0", ""),
        ("ReferencedImageSequence.0.ReferencedSOPClassUID", "1.2.840.10008.5.1.4.1.1.2"),
        ("ReferencedImageSequence.0.ReferencedSOPInstanceUID", "1.2.3"),
    ]
    assert dcm.parse_header(bare(ds, implicit=False))["PatientName"] == "Doe^John"


def test_bare_explicit_data_set_starting_with_a_sequence_loses_nothing():
    # Read as implicit, the sequence's length is its VR letters and the rest is lost; the explicit
    # reading finds every element and wins.
    item = dataset(ReferencedSOPInstanceUID="1.2.3")
    first = dataset()
    first.ReferencedImageSequence = Sequence([item])
    first.ReferencedSeriesSequence = Sequence([dataset(SeriesInstanceUID="1.2")])
    first.update(dataset(**PATIENT))
    first.PatientComments = "Comments long enough to pass 132 bytes in all"
    data = bare(first, implicit=False)
    header = dcm.parse_header(data)
    assert (header["PatientName"], header["PatientID"]) == ("Doe^John", "ID1")
    paths = [r["path"] for r in dcm.parse_header_full(data)]
    assert paths[:3] == ["ReferencedSeriesSequence", "ReferencedSeriesSequence.0",
                         "ReferencedSeriesSequence.0.SeriesInstanceUID"]
    assert "ReferencedImageSequence.0.ReferencedSOPInstanceUID" in paths


def test_bare_data_set_whose_explicit_attempt_puts_no_element_is_still_accepted():
    # Implicit: (0009,0010)'s length is the bytes "UN\0\0", far too long. Explicit: an undefined-length
    # UN without items, then a header with the VR "zz"; both attempts put nothing, the second counts.
    data = (explicit(0x00090010, "UN", b"", length=0xFFFFFFFF) + struct.pack("<HH", 0x0009, 0x0011) + b"zz"
            + bytes(130))
    assert dcm.parse_header(data) == {}
    assert dcm.parse_header_full(data) == []


def test_bare_data_set_with_a_truncated_value_keeps_the_elements_before_it():
    data = bare(dataset(PatientName="Doe^John", PatientID="ID1", PatientComments="c" * 200))
    cut = data[:-50]
    assert len(cut) >= 132
    assert values(cut) == {"(0010,0010)": "Doe^John", "(0010,0020)": "ID1"}


# --- Part 10 files ---------------------------------------------------------------------------------

DATASET_EXPLICIT = bare(dataset(**PATIENT), implicit=False)
DATASET_IMPLICIT = bare(dataset(**PATIENT), implicit=True)
PATIENT_VALUES = {"(0010,0010)": "Doe^John", "(0010,0020)": "ID1", "(0010,0040)": "O", "(0010,4000)": "c" * 120}


@pytest.mark.parametrize("transfer_syntax", [EXPLICIT_LE, IMPLICIT_LE])
def test_part10_file_is_read(transfer_syntax):
    data = part10(dataset(**PATIENT), transfer_syntax)
    assert values(data) == PATIENT_VALUES


def test_part10_meta_group_is_not_part_of_the_data_set():
    data = part10(dataset(**PATIENT))
    header = dcm.parse_header(data, ["TransferSyntaxUID", "(0002,0003)", "MediaStorageSOPClassUID"])
    assert not any(key.startswith(("TransferSyntax", "MediaStorage")) for key in header)
    assert not any(row["tag"].startswith("(0002,") for row in dcm.parse_header_full(data))


def test_part10_file_with_an_empty_data_set_is_read():
    data = PREAMBLE + b"DICM" + meta(EXPLICIT_LE)
    assert dcm.parse_header(data) == {}
    assert dcm.parse_header_full(data) == []


def test_meta_group_without_transfer_syntax_rejected_by_the_codec_is_read_as_explicit():
    # The group length claims 8 bytes more than the group holds, so the strict reader rejects the file.
    body = meta(None, group_length=False)
    data = PREAMBLE + b"DICM" + meta(None, group_length=len(body) + 8) + DATASET_EXPLICIT
    assert values(data) == PATIENT_VALUES


def test_meta_group_with_unusable_transfer_syntax_restarts_at_byte_132_as_explicit():
    # An empty transfer syntax cannot build a meta table: the group itself is then read as data set.
    body = meta(b"", group_length=False)
    data = PREAMBLE + b"DICM" + meta(b"", group_length=len(body) + 8) + DATASET_EXPLICIT
    rows = values(data)
    assert {tag: value for tag, value in rows.items() if not tag.startswith("(0002,")} == PATIENT_VALUES
    assert rows["(0002,0003)"] == "1.2.3.4.5"


@pytest.mark.parametrize("raw,quoted", [
    (uid("1.2.3.4"), "1.2.3.4"),
    (b" 1.2.3.44 ", "1.2.3.44"),
    (b"1.2.3.4\0\0\0\0", "1.2.3.4"),
    (uid("1.2.840.10008.1.2.4.999"), "1.2.840.10008.1.2.4.999"),
], ids=["plain", "spaces", "nuls", "unregistered-standard-root"])
def test_unknown_transfer_syntax(raw, quoted):
    data = PREAMBLE + b"DICM" + meta(raw) + DATASET_EXPLICIT
    assert reader_error(data) == "Unknown transfer syntax: " + quoted


@pytest.mark.parametrize("dataset_bytes", [
    b"\x10\x00\x10",                                   # shorter than a header
    b"\x10\x00\x10\x00ZZ\x04\x00abcd",                 # not an explicit VR header
], ids=["short", "bad-vr"])
def test_data_set_after_a_meta_group_without_elements(dataset_bytes):
    data = PREAMBLE + b"DICM" + meta(EXPLICIT_LE) + dataset_bytes
    assert reader_error(data) == NO_ELEMENTS


def test_part10_file_truncated_in_a_value_keeps_the_elements_before_it():
    data = part10(dataset(**PATIENT))
    for cut in (5, 60, 118):  # inside the PatientComments value
        assert values(data[:-cut]) == {k: v for k, v in PATIENT_VALUES.items() if k != "(0010,4000)"}
    # Cut inside the PatientComments header: also dropped.
    header_at = data.index(b"\x10\x00\x00\x40LT")
    assert "(0010,4000)" not in values(data[:header_at + 5])


def deflated_file():
    rng = random.Random(5)
    words = " ".join(rng.choice(["alpha", "beta", "gamma", "delta", "epsilon"]) for _ in range(400))
    return part10(dataset(PatientName="Doe^John", PatientID="ID1", PatientComments=words),
                  DeflatedExplicitVRLittleEndian), words


def test_deflated_file_is_read():
    data, words = deflated_file()
    assert values(data) == {"(0010,0010)": "Doe^John", "(0010,0020)": "ID1", "(0010,4000)": words}


@pytest.mark.parametrize("cut", [10, 100, 200])
def test_truncated_deflated_file_keeps_the_elements_before_the_cut(cut):
    # The tolerant reading inflates what it can; compressed bytes are never decoded as elements.
    data, _ = deflated_file()
    assert values(data[:-cut]) == {"(0010,0010)": "Doe^John", "(0010,0020)": "ID1"}


def test_deflated_file_cut_before_anything_inflates_is_an_error_not_an_empty_success():
    data, _ = deflated_file()
    meta_end = 144 + struct.unpack_from("<I", data, 140)[0]  # after (0002,0000) and the group it counts
    for cut in (meta_end + 1, meta_end + 2):
        assert reader_error(data[:cut]) == "No elements found in dataset"


BOMB_SCRIPT = r"""
import struct, sys, zlib
import morva_file_rs.dcm as dcm
from dcmbuild import PREAMBLE, explicit, meta

def element(group, elem, vr, value):
    return explicit(group << 16 | elem, vr, value)

pixels = 128 << 20
head = (element(0x0008, 0x0060, "CS", b"CT") + element(0x0010, 0x0010, "PN", b"Doe^John")
        + element(0x0028, 0x0010, "US", struct.pack("<H", 512)))
z = zlib.compressobj(1, zlib.DEFLATED, -15)
body = z.compress(head + struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OB", 0, pixels))
chunk = bytes(1 << 20)
for _ in range(pixels >> 20):
    body += z.compress(chunk)
body += z.compress(element(0x7FE1, 0x0010, "LO", b"AFTER ")) + z.flush()
data = PREAMBLE + b"DICM" + meta("1.2.840.10008.1.2.1.99") + body
def peak_kib():
    # This process's own peak (ru_maxrss would carry the parent's peak across exec).
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

before = peak_kib()
header = dcm.parse_header(data, sys.argv[1:])
grown_mib = (peak_kib() - before) / 1024
print(repr((header.get("PatientName"), header.get("Rows"), header.get("(7FE1,0010)"), round(grown_mib))))
"""


@pytest.mark.parametrize("identifiers", [[], ["(7FE1,0010)"]], ids=["defaults", "after_pixel_data"])
def test_deflate_bomb_in_the_pixel_data_costs_parse_header_nothing(identifiers):
    """128 MiB of zero pixel data deflate to a few hundred KB. parse_header inflates only the header
    for its default keys; asked for an element after the pixel data it inflates the stream whole
    (within the absolute cap) and finds it."""
    import subprocess
    import sys

    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                       os.path.dirname(__file__)]))
    out = subprocess.run([sys.executable, "-c", BOMB_SCRIPT, *identifiers], capture_output=True, text=True,
                         env=env, check=True).stdout
    name, rows, after, grown_mib = eval(out)
    assert (name, rows) == ("Doe^John", 512)
    if identifiers:
        assert after == "AFTER"
        assert grown_mib > 100  # the measure sees the inflation when it happens
    else:
        assert after is None
        assert grown_mib < 32


def test_corrupt_deflated_data_set_fails_cleanly():
    data, _ = deflated_file()
    start = len(data) - 300
    corrupt = data[:start] + bytes(b ^ 0x5A for b in data[start:start + 40]) + data[start + 40:]
    assert reader_error(corrupt).startswith("Failed to parse dataset: Failed to create decoder: ")


def test_truncation_inside_a_sequence_item_keeps_what_was_read():
    def item(uid_text):
        return dataset(ReferencedSOPClassUID="1.2.840.10008.5.1.4.1.1.2", ReferencedSOPInstanceUID=uid_text)

    ds = dataset(PatientName="Doe^John")
    ds.ReferencedImageSequence = Sequence([item("1.1"), item("2." + "2" * 50)])
    ds.ReferencedImageSequence.is_undefined_length = True
    for it in ds.ReferencedImageSequence:
        it.is_undefined_length_sequence_item = True
    data = part10(ds)
    cut = data[:data.index(b"2." + b"2" * 50) + 10]
    rows = [(r["path"], r["depth"], r["value"]) for r in dcm.parse_header_full(cut)]
    assert rows == [
        ("ReferencedImageSequence", 0, "(2 items)"),
        ("ReferencedImageSequence.0", 1, ""),
        ("ReferencedImageSequence.0.ReferencedSOPClassUID", 2, "1.2.840.10008.5.1.4.1.1.2"),
        ("ReferencedImageSequence.0.ReferencedSOPInstanceUID", 2, "1.1"),
        ("ReferencedImageSequence.1", 1, ""),
        ("ReferencedImageSequence.1.ReferencedSOPClassUID", 2, "1.2.840.10008.5.1.4.1.1.2"),
    ]


# --- the signed-pixel rule -------------------------------------------------------------------------

def pixel_data_set(representation, element_bytes, implicit_vr=True):
    enc = implicit if implicit_vr else (lambda tag, value: explicit(tag, "US", value))
    return (enc(0x00280103, us(representation)) + element_bytes
            + (implicit(0x00324000, comments(140)) if implicit_vr else explicit(0x00324000, "LT", comments(140))))


@pytest.mark.parametrize("implicit_vr", [True, False], ids=["implicit", "explicit"])
@pytest.mark.parametrize("representation,expected", [(1, "-1"), (0, "65535")], ids=["signed", "unsigned"])
def test_smallest_pixel_value_after_pixel_representation(implicit_vr, representation, expected):
    enc = implicit if implicit_vr else (lambda tag, value: explicit(tag, "US", value))
    data = pixel_data_set(representation, enc(0x00280106, us(0xFFFF)), implicit_vr)
    assert values(data)["(0028,0106)"] == expected
    assert dcm.parse_header(data, ["SmallestImagePixelValue"])["SmallestImagePixelValue"] == int(expected)


def test_signed_pixel_rule_leaves_unambiguous_tags_alone():
    data = pixel_data_set(1, implicit(0x00280106, us(0xFFFE, 2)) + implicit(0x00280200, us(0xFFFF)))
    assert values(data)["(0028,0106)"] == "[-2, 2]"
    assert values(data)["(0028,0200)"] == "65535"  # ImageLocation: US only


@pytest.mark.parametrize("representation,expected", [(1, "[-1, 0, 16]"), (0, "[65535, 0, 16]")])
def test_signed_pixel_rule_reaches_into_items(representation, expected):
    lut_item = implicit(0x00283002, us(0xFFFF, 0, 16))
    sequence = implicit(0x00283000, implicit(0xFFFEE000, lut_item))
    data = pixel_data_set(representation, sequence)
    row = next(r for r in dcm.parse_header_full(data) if r["tag"] == "(0028,3002)")
    assert (row["path"], row["value"]) == ("ModalityLUTSequence.0.LUTDescriptor", expected)


# --- hostile input never crashes ------------------------------------------------------------------

def outcome(data):
    """Both functions either answer or fail with one of the reader's messages."""
    for fn, prefix in ((dcm.parse_header, "get_dcm_meta failed: "), (dcm.parse_header_full,
                                                                    "parse_header_full failed: ")):
        try:
            fn(data)
        except ValueError as e:
            message = str(e)
            assert message.startswith(prefix) and message[len(prefix):].startswith(READER_MESSAGES), message


def test_every_truncation_of_a_part10_file_reads_or_fails_cleanly():
    ds = dataset(**PATIENT)
    ds.ReferencedImageSequence = Sequence([dataset(ReferencedSOPInstanceUID="1.2.3")])
    data = part10(ds)
    for n in range(len(data) + 1):
        outcome(data[:n])


def test_random_bytes_read_or_fail_cleanly():
    rng = random.Random(1234)
    seeds = [DATASET_IMPLICIT, DATASET_EXPLICIT, part10(dataset(**PATIENT))]
    for _ in range(3000):
        data = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        outcome(bytes(data))
    for _ in range(300):
        outcome(bytes(rng.randrange(256) for _ in range(rng.randint(0, 400))))


def test_hostile_lengths_are_checked():
    big = 0xFFFFFFF0
    cases = [
        implicit(0x00100010, b"Doe^John", length=big) + b"\0" * 200,
        implicit(0x00100010, text("Doe^John")) + implicit(0x00101010, b"", length=big) + b"\0" * 200,
        implicit(0x00100010, text("Doe^John")) + implicit(0x00400260, implicit(0xFFFEE000, b"", length=big))
        + b"\0" * 200,
        PREAMBLE + b"DICM" + meta(EXPLICIT_LE) + explicit(0x00100010, "UN", b"", length=big) + b"\0" * 200,
    ]
    for data in cases:
        outcome(data)


def test_nesting_bomb_is_bounded():
    # 200 sequences nested in one another (undefined lengths), then a plain element at the top.
    inner = b""
    for _ in range(200):
        inner = implicit(0x00400260, implicit(0xFFFEE000, inner, length=0xFFFFFFFF) + implicit(0xFFFEE00D, b"")
                         + implicit(0xFFFEE0DD, b""), length=0xFFFFFFFF)
    data = implicit(0x00100010, text("Doe^John")) + inner + implicit(0x00324000, comments(140))
    rows = dcm.parse_header_full(data)
    assert rows[0]["value"] == "Doe^John"
    assert 64 <= max(row["depth"] for row in rows) <= 2 * 64  # deep, but bounded


# --- character sets ------------------------------------------------------------------------------

CYRILLIC = "Люба".encode("iso8859_5")


@pytest.mark.parametrize("charset", [None, "ISO_IR 144"])
def test_bare_data_set_decodes_text_per_0008_0005_when_it_has_one(charset):
    elements = (implicit(0x00100010, CYRILLIC) + implicit(0x00104000, "王".encode() + b" ")
                + implicit(0x00324000, comments(140)))
    if charset:
        elements = implicit(0x00080005, text(charset)) + elements
    header = dcm.parse_header(elements, ["PatientComments"])
    if charset:
        assert header["PatientName"] == "Люба"
    else:
        assert header["PatientName"] == CYRILLIC.decode("latin-1")  # not valid UTF-8: read as ISO 8859-1
        assert header["PatientComments"] == "王"                    # valid UTF-8 is kept


def test_damaged_part10_file_decodes_text_per_0008_0005_in_items_too():
    """Cut one byte short, a file goes to the tolerant reader: its names and its items' names still
    decode per (0008,0005)."""
    inner = Dataset()
    inner.PatientName = "Люба"
    data = part10(dataset(SpecificCharacterSet="ISO_IR 144", PatientName="Люба",
                          OtherPatientIDsSequence=Sequence([inner]), PatientComments="x" * 10))
    rows = {r["path"]: r["value"] for r in dcm.parse_header_full(data[:-1])}
    assert "PatientComments" not in rows  # the cut value is dropped: this was the tolerant reader
    assert rows["PatientName"] == "Люба"
    assert rows.get("OtherPatientIDsSequence.0.PatientName") == "Люба"


def test_part10_file_decodes_text_per_0008_0005():
    data = part10(dataset(SpecificCharacterSet="ISO_IR 144", PatientName="Люба"))
    assert dcm.parse_header(data)["PatientName"] == "Люба"


SWEPT = ["CT_small.dcm", "MR_small_bigendian.dcm", "image_dfl.dcm", "nested_priv_SQ.dcm", "rtplan.dcm",
         "ExplVR_LitEndNoMeta.dcm", "SC_rgb_jpeg.dcm"]


@pytest.mark.parametrize("name", SWEPT)
def test_truncated_bundled_files_keep_only_whole_values(name):
    """Cut short anywhere, a file reads or fails with a reader message; what it reads is a subset of
    the whole file's rows (no partial value, nothing invented)."""
    from reference import corpus_files

    (path,) = [p for p in corpus_files() if p.name == name]
    data = path.read_bytes()
    whole = {(r["path"], r["tag"], r["value"]) for r in dcm.parse_header_full(data) if not r["is_sq"]}
    step = max(1, len(data) // 1000)
    for n in list(range(0, len(data), step)) + [len(data) - 1]:
        outcome(data[:n])
        try:
            cut_rows = dcm.parse_header_full(data[:n])
        except ValueError:
            continue
        # A cut inside the meta group makes the reader start again at byte 132 with the group itself.
        got = {(r["path"], r["tag"], r["value"]) for r in cut_rows
               if not r["is_sq"] and not r["tag"].startswith("(0002,")}
        assert got <= whole, (n, sorted(got - whole)[:3])


@pytest.mark.parametrize("implicit_vr", [True, False], ids=["implicit", "explicit"])
def test_out_of_order_elements_come_out_in_tag_order_with_the_last_duplicate(implicit_vr):
    # Many descending private elements (a hostile order must not cost a quadratic insertion), a
    # duplicate PatientID whose later copy wins, as putting the elements one by one would leave it.
    def enc(tag, vr, value):
        return implicit(tag, value) if implicit_vr else explicit(tag, vr, value)

    body = b"".join(enc(0x00131000 + i, "LO", b"v%03d" % (i % 1000) + b" ") for i in range(3000, 0, -1))
    data = (enc(0x00100010, "PN", b"A^B ") + enc(0x00100020, "LO", b"FIRST ") + body
            + enc(0x00100020, "LO", b"LAST") + enc(0x00080060, "CS", b"MR"))
    rows = dcm.parse_header_full(data)
    tags = [r["tag"] for r in rows]
    assert tags == sorted(tags)
    assert len(tags) == len(set(tags)) == 3000 + 3
    header = dcm.parse_header(data, ["Modality"])
    assert (header["PatientID"], header["PatientName"], header["Modality"]) == ("LAST", "A^B", "MR")
