"""Header values and extraction: parse_header's identifiers and values, parse_header_full's rows,
and cross-checks against pydicom over every file bundled with it."""
import math
import struct

import pytest

from morva_file_rs import dcm

from dcmbuild import PREAMBLE, explicit, fd, implicit, meta, text, uid, us

EXPLICIT_LE = "1.2.840.10008.1.2.1"
ROW_KEYS = ["path", "keyword", "tag", "depth", "is_sq", "value"]
ROW_TYPES = [str, str, str, int, bool, str]


def file_with(*elements):
    """A Part 10 file (explicit VR little endian) holding the given encoded elements in order."""
    return PREAMBLE + b"DICM" + meta(EXPLICIT_LE) + b"".join(elements)


def item(*elements, length=None):
    body = b"".join(elements)
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(body) if length is None else length) + body


def sequence(tag, *items):
    return explicit(tag, "SQ", b"".join(items))


def rows(data):
    return [tuple(r[k] for k in ROW_KEYS) for r in dcm.parse_header_full(data)]


# --- values ----------------------------------------------------------------------------------------

VALUES = [
    # (id, tag, VR, value bytes, Python value, display)
    ("DS-2.50", 0x00181050, "DS", b"2.50", 2.5, "2.5"),
    ("DS-spaces", 0x00181050, "DS", b" 3 ", 3.0, "3"),
    ("DS-list", 0x00181050, "DS", b"1.5\\-2 ", [1.5, -2.0], "[1.5, -2]"),
    ("DS-abc", 0x00181050, "DS", b"abc ", "Invalid float value", "Unsupported(Invalid float value)"),
    ("DS-exponent", 0x00181050, "DS", b"1e-7", 1e-7, "0.0000001"),
    ("IS", 0x00200013, "IS", b"42", 42, "42"),
    ("IS-signed-spaces", 0x00200013, "IS", b" -7 ", -7, "-7"),
    ("IS-list", 0x00200013, "IS", b"1\\2\\3 ", [1, 2, 3], "[1, 2, 3]"),
    ("IS-bad", 0x00200013, "IS", b"x1", "Invalid int value", "Unsupported(Invalid int value)"),
    ("US", 0x00280010, "US", us(512), 512, "512"),
    ("US-three", 0x00280010, "US", us(1, 2, 3), [1, 2, 3], "[1, 2, 3]"),
    ("SS", 0x00189219, "SS", struct.pack("<h", -5), -5, "-5"),
    ("SL", 0x00186020, "SL", struct.pack("<i", -70000), -70000, "-70000"),
    ("UL", 0x00081160, "UL", struct.pack("<I", 0xFFFFFFFF), 4294967295, "4294967295"),
    ("FL-0.5", 0x00189181, "FL", struct.pack("<f", 0.5), 0.5, "0.5"),
    ("FL-0.1", 0x00189181, "FL", struct.pack("<f", 0.1), 0.10000000149011612, "0.10000000149011612"),
    ("FD-2", 0x00189087, "FD", fd(2.0), 2.0, "2"),
    ("FD-0.1", 0x00189087, "FD", fd(0.1), 0.1, "0.1"),
    ("FD-1e-7", 0x00189087, "FD", fd(1e-7), 1e-7, "0.0000001"),
    ("FD-1e21", 0x00189087, "FD", fd(1e21), 1e21, "1" + "0" * 21),
    ("FD-123.456", 0x00189087, "FD", fd(123.456), 123.456, "123.456"),
    ("FD-neg-zero", 0x00189087, "FD", fd(-0.0), -0.0, "-0"),
    ("FD-nan", 0x00189087, "FD", fd(math.nan), math.nan, "NaN"),
    ("FD-inf", 0x00189087, "FD", fd(math.inf), math.inf, "inf"),
    ("FD-neg-inf", 0x00189087, "FD", fd(-math.inf), -math.inf, "-inf"),
    ("FD-list", 0x00189087, "FD", fd(1.0, 0.25), [1.0, 0.25], "[1, 0.25]"),
    ("CS-list", 0x00080008, "CS", b"ORIGINAL\\PRIMARY", ["ORIGINAL", "PRIMARY"], "[ORIGINAL, PRIMARY]"),
    ("PN", 0x00100010, "PN", b"Doe^John", "Doe^John", "Doe^John"),
    ("LO-trailing-space", 0x00081030, "LO", b"Head ", "Head", "Head"),
    ("UI-nul", 0x00080018, "UI", b"1.2.3\0", "1.2.3", "1.2.3"),
    ("DA", 0x00080020, "DA", b"20240131", "20240131", "20240131"),
    ("TM", 0x00080030, "TM", b"121314.5 ", "121314.5", "121314.5"),
    ("LT-not-split", 0x00104000, "LT", b"a\\b ", "a\\b", "a\\b"),  # LT, ST, UT, UR hold one value
    ("AT", 0x00209165, "AT", struct.pack("<HH", 0x0010, 0x0010), "(0010,0010)", "(0010,0010)"),
    ("OB", 0x00420011, "OB", b"\x01\x02\x03\xff", ["1", "2", "3", "255"], "[1, 2, 3, 255]"),
    ("OW", 0x00283006, "OW", us(0x0102, 7), ["258", "7"], "[258, 7]"),
    ("UN", 0x00091001, "UN", b"AB", ["65", "66"], "[65, 66]"),
    ("SV", 0x0018991A, "SV", struct.pack("<q", -3), "-3", "-3"),
    ("UV", 0x0018991B, "UV", struct.pack("<Q", 2 ** 64 - 1), "18446744073709551615", "18446744073709551615"),
    # Default keys (their values are read through a shorter path): one value, a bad one, padding only.
    ("DS-default", 0x00101030, "DS", b" 70.5 ", 70.5, "70.5"),
    ("DS-default-bad", 0x00101030, "DS", b"heavy ", "Invalid float value", "Unsupported(Invalid float value)"),
    ("IS-default-float-text", 0x00200011, "IS", b"5.0 ", 5, "5"),
    ("IS-default-bad", 0x00200011, "IS", b"5.5 ", "Invalid int value", "Unsupported(Invalid int value)"),
    ("IS-default-list", 0x00200011, "IS", b"5\\6", [5, 6], "[5, 6]"),
    ("PN-default-padding-only", 0x00100010, "PN", b"  ", None, ""),
    ("UI-default-nul-only", 0x0020000D, "UI", b"\0\0", None, ""),
    ("CS-default-leading-space", 0x00100040, "CS", b" M", "M", "M"),
    ("LO-default-leading-space-kept", 0x00100020, "LO", b" ID ", " ID", " ID"),
    # Empty values are None whatever the VR; shown as the empty text.
    ("empty-PN", 0x00100010, "PN", b"", None, ""),
    ("empty-DS", 0x00181050, "DS", b"", None, ""),
    ("empty-US", 0x00280010, "US", b"", None, ""),
    ("empty-FD", 0x00189087, "FD", b"", None, ""),
    ("empty-OB", 0x00420011, "OB", b"", None, ""),
]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("tag,vr,raw,python,display", [v[1:] for v in VALUES], ids=[v[0] for v in VALUES])
def test_element_values(tag, vr, raw, python, display):
    data = file_with(explicit(tag, vr, raw))
    identifier = "%08X" % tag
    header = dcm.parse_header(data, [identifier])
    (key,) = [k for k in header]
    assert same(header[key], python), header[key]
    (row,) = dcm.parse_header_full(data)
    assert row["value"] == display
    assert row["is_sq"] is False


def test_sequence_value_is_unsupported_and_shown_with_its_item_count():
    for n, shown in ((0, "(0 items)"), (1, "(1 item)"), (2, "(2 items)")):
        data = file_with(sequence(0x00081140, *[item(explicit(0x00081155, "UI", uid("1.2")))] * n))
        assert dcm.parse_header(data, ["ReferencedImageSequence"]) == {"ReferencedImageSequence":
                                                                       "Sequence not supported"}
        assert dcm.parse_header_full(data)[0]["value"] == shown


# --- header values from Python -----------------------------------------------------------------------
# The conversion of Python objects is seen through the first function that takes a header dict,
# create_dcm_as_bytes, and the file read back with parse_header.

class Index:
    def __index__(self):
        return 5


class BrokenIndex:
    def __index__(self):
        raise RuntimeError("not an index")


CONVERSIONS = [
    ("int-beyond-int64-is-float", "PatientWeight", 2 ** 70, float(2 ** 70)),
    ("index-protocol", "Rows", Index(), 5),
    ("bool", "Rows", True, 1),
    ("int-and-float-list", "PixelSpacing", [1, 2.5], [1.0, 2.5]),
    ("int-and-float-tuple", "PixelSpacing", (1, 2.5), [1.0, 2.5]),
    ("empty-list", "ImageType", [], None),
    ("empty-tuple", "ImageType", (), None),
    ("bytes-are-ints", "AcquisitionMatrix", b"\x01\x02", [1, 2]),
    ("bool-list", "AcquisitionMatrix", [True, 2], [1, 2]),
    ("str-list", "ImageType", ("ORIGINAL", "PRIMARY"), ["ORIGINAL", "PRIMARY"]),
    ("str-is-not-a-list", "PatientID", "ABC", "ABC"),
    ("none", "PatientID", None, None),
]


@pytest.mark.parametrize("keyword,given,expected", [c[1:] for c in CONVERSIONS], ids=[c[0] for c in CONVERSIONS])
def test_python_values_become_header_values(keyword, given, expected):
    header = dcm.parse_header(dcm.create_dcm_as_bytes({keyword: given}), [keyword])
    got = header[keyword]
    if isinstance(expected, float):
        assert got == pytest.approx(expected, rel=1e-9)
    else:
        assert same(got, expected), got


@pytest.mark.parametrize("given", [10 ** 400, BrokenIndex(), [1, "a"], [[1]], {"a": 1}, {1, 2}],
                         ids=["beyond-float", "broken-index", "mixed-list", "nested-list", "dict", "set"])
def test_python_values_without_a_header_form_are_unsupported(given):
    # Unsupported values are refused by the synthesis, which names no type in its message.
    with pytest.raises(ValueError) as excinfo:
        dcm.create_dcm_as_bytes({"PatientWeight": given})
    assert str(excinfo.value) == "Unsupported value type"


# --- identifiers -----------------------------------------------------------------------------------

IDENTIFIED = file_with(
    explicit(0x00080060, "CS", b"CT"),
    explicit(0x00080002, "LO", text("not in the dictionary")),
    sequence(0x00081140, item(explicit(0x00081155, "UI", uid("1.2.3")))),
    explicit(0x00090010, "LO", text("ACME 1")),
    explicit(0x00091001, "LO", text("acme value")),
    explicit(0x00100010, "PN", text("Doe^John")),
    explicit(0x00100020, "LO", text("ID7")),
    explicit(0x00291008, "CS", b"MOSAIC"),  # no creator in block 10 of group 0029
    explicit(0x00290011, "LO", text("SIEMENS CSA HEADER ")),
    explicit(0x00291108, "CS", text("IMAGE NUM 4")),
)
DEFAULTS = {"PatientName": "Doe^John", "PatientID": "ID7"}


def test_defaults_only():
    header = dcm.parse_header(IDENTIFIED)
    assert header == DEFAULTS
    assert list(header) == ["PatientID", "PatientName"]  # the default keys' own order


@pytest.mark.parametrize("identifier", ["Modality", "00080060", "0x00080060", "0008,0060", "(0008,0060)",
                                        "( 0008 , 0060 )", "(0008,0060)", "see (0008,0060) here",
                                        "(0008,0060).0.(0010,0010)", "0x0x00080060"])
def test_forms_of_a_known_tag_give_the_keyword(identifier):
    assert dcm.parse_header(IDENTIFIED, [identifier]) == dict(DEFAULTS, Modality="CT")


@pytest.mark.parametrize("identifier,key,value", [
    ("(0008,0002)", "(0008,0002)", "not in the dictionary"),
    ("00080002", "00080002", "not in the dictionary"),
    ("00091001", "00091001", "acme value"),
    ("(0009,1001)", "(0009,1001)", "acme value"),
    ('(0029,"SIEMENS CSA HEADER",08)', '(0029,"SIEMENS CSA HEADER",08)', "IMAGE NUM 4"),
    ("(0029,SIEMENS CSA HEADER,08)", "(0029,SIEMENS CSA HEADER,08)", "IMAGE NUM 4"),
    ('( 0029 , "SIEMENS CSA HEADER" , 08 )', '( 0029 , "SIEMENS CSA HEADER" , 08 )', "IMAGE NUM 4"),
    ('(0009,"ACME 1",01)', '(0009,"ACME 1",01)', "acme value"),
    ("(0008,1140).0.(0008,1155)", "ReferencedImageSequence", "Sequence not supported"),
    ("(0010,0010)", "PatientName", "Doe^John"),
])
def test_key_of_an_identifier(identifier, key, value):
    header = dcm.parse_header(IDENTIFIED, [identifier])
    assert header == dict(DEFAULTS, **{key: value})


@pytest.mark.parametrize("identifier", [
    "NoSuchKeyword", "patientname", "ReferencedImageSequence.0.ReferencedSOPInstanceUID",
    "ReferencedImageSequence.*", "10", "*", "", "Seq..Tag", "0x", "(0010,9999)", "StudyDate",
    '(0029,"siemens csa header",08)', '(0029,"SIEMENS CSA HEADER ",08)', '(0029,"SIEMENS CSA HEADER",09)',
    '(0009,"NOBODY",01)', '(0029,"A\\B",10)',
])
def test_identifiers_that_resolve_to_nothing_are_skipped(identifier):
    assert dcm.parse_header(IDENTIFIED, [identifier, "Modality"]) == dict(DEFAULTS, Modality="CT")


def test_each_call_returns_a_dict_of_its_own():
    first = dcm.parse_header(IDENTIFIED)
    first["PatientName"] = "changed"
    first["Extra"] = 1
    del first["PatientID"]
    again = dcm.parse_header(IDENTIFIED)
    assert again == DEFAULTS and list(again) == ["PatientID", "PatientName"]
    # Files with other sets of keys in between, then this one again.
    for path in corpus()[:20]:
        try:
            dcm.parse_header(path.read_bytes())
        except ValueError:
            pass
    assert dcm.parse_header(IDENTIFIED) == DEFAULTS


def test_the_same_key_twice_is_one_entry():
    header = dcm.parse_header(IDENTIFIED, ["Modality", "(0008,0060)", "0x00100010", "PatientName"])
    assert header == dict(DEFAULTS, Modality="CT")
    # Keys stay where they were first given; a default key an identifier gave keeps that place.
    assert list(header) == ["Modality", "PatientName", "PatientID"]


# --- rows ------------------------------------------------------------------------------------------

def test_row_dicts_have_six_keys_in_order():
    for row in dcm.parse_header_full(IDENTIFIED):
        assert list(row) == ROW_KEYS
        assert [type(row[k]) for k in ROW_KEYS] == ROW_TYPES


def test_sequence_rows():
    data = file_with(
        sequence(0x00081140, item(explicit(0x00081150, "UI", uid("1.2.840.10008.5.1.4.1.1.2")),
                                  explicit(0x00081155, "UI", uid("1.2.3")))),
        explicit(0x00100010, "PN", text("Doe^John")),
    )
    assert rows(data) == [
        ("ReferencedImageSequence", "ReferencedImageSequence", "(0008,1140)", 0, True, "(1 item)"),
        ("ReferencedImageSequence.0", "Item #0", "", 1, True, ""),
        ("ReferencedImageSequence.0.ReferencedSOPClassUID", "ReferencedSOPClassUID", "(0008,1150)", 2, False,
         "1.2.840.10008.5.1.4.1.1.2"),
        ("ReferencedImageSequence.0.ReferencedSOPInstanceUID", "ReferencedSOPInstanceUID", "(0008,1155)", 2, False,
         "1.2.3"),
        ("PatientName", "PatientName", "(0010,0010)", 0, False, "Doe^John"),
    ]


def test_nested_sequence_rows_and_empty_items():
    code = item(explicit(0x00080100, "SH", b"T-A0"))
    data = file_with(sequence(0x00400260, item(sequence(0x00400008, item(), code)), item()))
    assert rows(data) == [
        ("PerformedProtocolCodeSequence", "PerformedProtocolCodeSequence", "(0040,0260)", 0, True, "(2 items)"),
        ("PerformedProtocolCodeSequence.0", "Item #0", "", 1, True, ""),
        ("PerformedProtocolCodeSequence.0.ScheduledProtocolCodeSequence", "ScheduledProtocolCodeSequence",
         "(0040,0008)", 2, True, "(2 items)"),
        ("PerformedProtocolCodeSequence.0.ScheduledProtocolCodeSequence.0", "Item #0", "", 3, True, ""),
        ("PerformedProtocolCodeSequence.0.ScheduledProtocolCodeSequence.1", "Item #1", "", 3, True, ""),
        ("PerformedProtocolCodeSequence.0.ScheduledProtocolCodeSequence.1.CodeValue", "CodeValue", "(0008,0100)", 4,
         False, "T-A0"),
        ("PerformedProtocolCodeSequence.1", "Item #1", "", 1, True, ""),
    ]


@pytest.mark.parametrize("part10", [True, False], ids=["part10", "bare"])
def test_un_of_undefined_length_is_a_sequence_of_implicit_items(part10):
    items = (implicit(0xFFFEE000, implicit(0x00081150, uid("1.2.840.10008.5.1.4.1.1.2"))
                      + implicit(0x00081155, uid("1.2.3")), length=0xFFFFFFFF)
             + implicit(0xFFFEE00D, b"") + implicit(0xFFFEE0DD, b""))
    elements = [explicit(0x00080060, "CS", b"CT"), explicit(0x00081140, "UN", items, length=0xFFFFFFFF),
                explicit(0x00100010, "PN", text("Doe^John")), explicit(0x00104000, "LT", b"c" * 80)]
    data = file_with(*elements) if part10 else b"".join(elements)
    assert rows(data)[1:6] == [
        ("ReferencedImageSequence", "ReferencedImageSequence", "(0008,1140)", 0, True, "(1 item)"),
        ("ReferencedImageSequence.0", "Item #0", "", 1, True, ""),
        ("ReferencedImageSequence.0.ReferencedSOPClassUID", "ReferencedSOPClassUID", "(0008,1150)", 2, False,
         "1.2.840.10008.5.1.4.1.1.2"),
        ("ReferencedImageSequence.0.ReferencedSOPInstanceUID", "ReferencedSOPInstanceUID", "(0008,1155)", 2, False,
         "1.2.3"),
        ("PatientName", "PatientName", "(0010,0010)", 0, False, "Doe^John"),
    ]


CSA = '(0029,"SIEMENS CSA HEADER",'


def test_private_rows():
    data = file_with(
        explicit(0x00080002, "LO", text("x")),
        explicit(0x00210010, "LO", text("Morva")),
        explicit(0x00211000, "LO", text("sent")),
        explicit(0x00230010, "LO", text("AMICAS0")),
        explicit(0x00231001, "UI", uid("1.2")),                       # named "" in the private dictionary
        explicit(0x00290000, "UL", struct.pack("<I", 60)),
        explicit(0x00290010, "LO", text("SIEMENS CSA HEADER ")),
        explicit(0x00290011, "LO", text("siemens csa header")),
        explicit(0x00290012, "LO", b""),
        explicit(0x00291008, "CS", text("IMAGE NUM 4")),
        explicit(0x00291010, "OB", b"\x01\x02"),
        explicit(0x002910EE, "LO", text("?")),                        # creator known, element not
        explicit(0x00291108, "CS", text("lower")),                    # creator in another letter case
        explicit(0x00291208, "CS", text("empty creator")),
        explicit(0x00311010, "LO", text("orphan")),                   # no creator element at all
        sequence(0x00400260, item(explicit(0x00290010, "LO", text("SIEMENS CSA HEADER")),
                                  explicit(0x00291008, "CS", text("in item")))),
    )
    assert rows(data) == [
        ("(0008,0002)", "(0008,0002)", "(0008,0002)", 0, False, "x"),
        ("(0021,0010)", "PrivateCreator", "(0021,0010)", 0, False, "Morva"),
        ('(0021,"Morva",00)', "DICOM Send", "(0021,1000)", 0, False, "sent"),
        ("(0023,0010)", "PrivateCreator", "(0023,0010)", 0, False, "AMICAS0"),
        ('(0023,"AMICAS0",01)', "", "(0023,1001)", 0, False, "1.2"),
        ("(0029,0000)", "PrivateGroupLength", "(0029,0000)", 0, False, "60"),
        ("(0029,0010)", "PrivateCreator", "(0029,0010)", 0, False, "SIEMENS CSA HEADER"),
        ("(0029,0011)", "PrivateCreator", "(0029,0011)", 0, False, "siemens csa header"),
        ("(0029,0012)", "PrivateCreator", "(0029,0012)", 0, False, ""),
        (CSA + "08)", "CSA Image Header Type", "(0029,1008)", 0, False, "IMAGE NUM 4"),
        (CSA + "10)", "CSA Image Header Info", "(0029,1010)", 0, False, "[1, 2]"),
        (CSA + "EE)", "(unknown)", "(0029,10EE)", 0, False, "?"),
        ('(0029,"siemens csa header",08)', "(unknown)", "(0029,1108)", 0, False, "lower"),
        ("(0029,1208)", "(unknown)", "(0029,1208)", 0, False, "empty creator"),
        ("(0031,1010)", "(unknown)", "(0031,1010)", 0, False, "orphan"),
        ("PerformedProtocolCodeSequence", "PerformedProtocolCodeSequence", "(0040,0260)", 0, True, "(1 item)"),
        ("PerformedProtocolCodeSequence.0", "Item #0", "", 1, True, ""),
        ("PerformedProtocolCodeSequence.0.(0029,0010)", "PrivateCreator", "(0029,0010)", 2, False,
         "SIEMENS CSA HEADER"),
        ("PerformedProtocolCodeSequence.0." + CSA + "08)", "CSA Image Header Type", "(0029,1008)", 2, False,
         "in item"),
    ]


@pytest.mark.parametrize("vr,raw", [
    ("LO", b"SIEMENS CSA HEADER"),
    ("LO", b" SIEMENS CSA HEADER\0\0 "),
    ("UN", b"SIEMENS CSA HEADER"),     # some writers label creators UN: their bytes are still the text
    ("UN", b"SIEMENS CSA HEADER\0\0"),
], ids=["LO", "LO-padded", "UN", "UN-nul-padded"])
def test_creator_text_of_a_private_path(vr, raw):
    data = file_with(explicit(0x00290010, vr, raw), explicit(0x00291008, "CS", b"X "))
    assert rows(data)[1][:3] == (CSA + "08)", "CSA Image Header Type", "(0029,1008)")


def test_private_element_in_block_11_is_named_as_block_10():
    data = file_with(explicit(0x00290011, "LO", text("SIEMENS CSA HEADER")), explicit(0x00291110, "OB", b"\0\0"))
    assert rows(data)[1] == (CSA + "10)", "CSA Image Header Info", "(0029,1110)", 0, False, "[0, 0]")


# --- cross-checks against pydicom ------------------------------------------------------------------

DEFAULT_KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "Columns", "ImageOrientationPatient",
    "ImagePositionPatient", "InstanceNumber", "OperatorsName", "PatientAge", "PatientBirthDate", "PatientID",
    "PatientName", "PatientSex", "PatientWeight", "ProtocolName", "Rows", "SeriesDate", "SeriesDescription",
    "SeriesInstanceUID", "SeriesNumber", "SeriesTime", "StudyDate", "StudyDescription", "StudyInstanceUID",
    "StudyTime", "TimezoneOffsetFromUTC",
]

# Bare data sets are read only in little endian, and no_meta.dcm starts with a stray byte before its
# first element (pydicom too finds a single nonsense element (0820,0500) there).
NOT_READ = {"ExplVR_BigEndNoMeta.dcm", "no_meta.dcm"}

# The last element of these files is cut short by the end of the file: pydicom keeps the partial
# value, the reader drops an element whose value it cannot read whole.
CUT_SHORT = {"MR_truncated.dcm": "(7FE0,0010)", "rtplan_truncated.dcm": "(300A,012C)"}


def corpus():
    from reference import corpus_files

    return corpus_files()


def read_with_pydicom(path):
    """pydicom's reading, with standard elements written as UN re-typed from the dictionary (as this
    module converts them) and private UN elements left as bytes (one number each here)."""
    import warnings

    import pydicom
    from pydicom import config

    saved = config.replace_un_with_known_vr
    config.replace_un_with_known_vr = True
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ds = pydicom.dcmread(str(path), force=True)
            for element in ds:  # decode every value now, under this setting
                pass
        return ds
    finally:
        config.replace_un_with_known_vr = saved


def normalise(element):
    """pydicom's value of one element in the form of this module's header value."""
    from pydicom.multival import MultiValue
    from pydicom.tag import BaseTag
    from pydicom.valuerep import DSfloat, IS, PersonName

    def one(v):
        if isinstance(v, BaseTag):
            return "(%04X,%04X)" % (v.group, v.elem)
        if isinstance(v, PersonName):
            # pydicom drops trailing empty component groups ("A=B=" prints as "A=B").
            return str(v)
        if isinstance(v, DSfloat):
            return float(v)
        if isinstance(v, IS):
            return int(v)
        if isinstance(v, str):
            return v.rstrip(" \0")
        return v

    value = element.value
    if value is None:
        return None
    if isinstance(value, bytes):
        # OB, UN and the like: one decimal number per byte (OW per 16-bit word).
        if element.VR == "OW":
            value = [str(w) for w in struct.unpack("<%dH" % (len(value) // 2), value[: len(value) // 2 * 2])]
        else:
            value = [str(b) for b in value]
    if isinstance(value, (MultiValue, list, tuple)):
        items = [one(v) for v in value]
        if not items:
            return None
        return items[0] if len(items) == 1 else items
    value = one(value)
    return None if value == "" else value


def ours_normalised(value, vr):
    if vr == "PN" and isinstance(value, str):
        return value.rstrip("=")
    if vr == "PN" and isinstance(value, list):
        return [v.rstrip("=") for v in value]
    return value


@pytest.mark.parametrize("path", corpus(), ids=lambda p: p.name)
def test_parse_header_agrees_with_pydicom(path):
    data = path.read_bytes()
    if path.name in NOT_READ:
        with pytest.raises(ValueError) as excinfo:
            dcm.parse_header(data)
        assert str(excinfo.value) == ("get_dcm_meta failed: File does not appear to be valid DICOM format "
                                      "(missing DICM prefix and invalid tag structure)")
        return
    ours = dcm.parse_header(data)
    theirs = read_with_pydicom(path)
    assert list(ours) == [k for k in DEFAULT_KEYWORDS if k in ours]
    for keyword in DEFAULT_KEYWORDS:
        if keyword not in theirs:
            assert keyword not in ours
            continue
        element = theirs[keyword]
        expected = normalise(element)
        got = ours_normalised(ours[keyword], element.VR)
        assert same(got, expected) or got == expected, (keyword, got, expected)


@pytest.mark.parametrize("path", [p for p in corpus() if p.name not in NOT_READ], ids=lambda p: p.name)
def test_every_top_level_value_agrees_with_pydicom(path):
    """Beyond the default keywords: every top-level element except sequences and pixel data,
    asked for by its hexadecimal tag."""
    from pydicom.datadict import keyword_for_tag

    theirs = [e for e in read_with_pydicom(path) if e.VR != "SQ" and e.tag != 0x7FE00010]
    theirs = [e for e in theirs if "(%04X,%04X)" % (e.tag.group, e.tag.elem) != CUT_SHORT.get(path.name)]
    ours = dcm.parse_header(path.read_bytes(), ["%08X" % e.tag for e in theirs])
    for element in theirs:
        key = keyword_for_tag(element.tag) or "%08X" % element.tag
        got = ours_normalised(ours[key], element.VR)
        if element.VR == "IS" and isinstance(element.value, str):
            # pydicom keeps an IS text that is not a number (badVR.dcm's "1A") as text.
            assert got == "Invalid int value"
            continue
        expected = normalise(element)
        assert same(got, expected) or got == expected, (key, got, expected)


def pydicom_sequences(ds, depth, out):
    for element in ds:
        if element.VR == "SQ":
            out.append((depth, "(%04X,%04X)" % (element.tag.group, element.tag.elem), len(element.value)))
            for child in element.value:
                pydicom_sequences(child, depth + 2, out)
    return out


@pytest.mark.parametrize("path", [p for p in corpus() if p.name not in NOT_READ], ids=lambda p: p.name)
def test_parse_header_full_agrees_with_pydicom(path):
    ours = dcm.parse_header_full(path.read_bytes())
    theirs = read_with_pydicom(path)
    top = [r["tag"] for r in ours if r["depth"] == 0]
    expected_top = ["(%04X,%04X)" % (t.group, t.elem) for t in theirs.keys()]
    if path.name in CUT_SHORT:
        expected_top = [t for t in expected_top if t != CUT_SHORT[path.name]]
    assert top == expected_top
    sequences = [(r["depth"], r["tag"], int(r["value"][1:].split()[0])) for r in ours if r["is_sq"] and r["tag"]]
    assert sequences == pydicom_sequences(theirs, 0, [])
    # Standard elements carry pydicom's keyword (both come from the same table of the standard), or
    # the tag text when it has none.
    from pydicom.datadict import keyword_for_tag

    for r in ours:
        if r["tag"] and int(r["tag"][1:5], 16) % 2 == 0:
            tag = int(r["tag"][1:5] + r["tag"][6:10], 16)
            assert r["keyword"] == (keyword_for_tag(tag) or r["tag"]), r
    # Item rows are numbered by their path.
    for r in ours:
        if r["is_sq"] and not r["tag"]:
            assert r["keyword"] == "Item #" + r["path"].rsplit(".", 1)[1]


def pydicom_steps(ds, depth, out):
    """(depth, tag text, last path step) for every element, in document order, from pydicom."""
    from pydicom.datadict import keyword_for_tag

    for element in ds:
        tag = element.tag
        text_form = "(%04X,%04X)" % (tag.group, tag.elem)
        if tag.group % 2 == 0:
            step = keyword_for_tag(tag) or text_form
        elif tag.elem == 0 or 0x0010 <= tag.elem <= 0x00FF:
            step = text_form
        else:
            creator = getattr(element, "private_creator", None) or ""
            if isinstance(creator, bytes):  # a creator element written with VR UN
                creator = creator.decode("latin-1")
            creator = creator.strip(" \0")
            step = '(%04X,"%s",%02X)' % (tag.group, creator, tag.elem & 0xFF) if creator else text_form
        out.append((depth, text_form, step))
        if element.VR == "SQ":
            for child in element.value:
                pydicom_steps(child, depth + 2, out)
    return out


def our_steps(rows_):
    out, prefixes = [], {0: ""}
    for r in rows_:
        if not r["tag"]:  # an item row: the prefix of its elements
            prefixes[r["depth"] + 1] = r["path"] + "."
            continue
        prefix = prefixes[r["depth"]]
        assert r["path"].startswith(prefix), r
        out.append((r["depth"], r["tag"], r["path"][len(prefix):]))
    return out


@pytest.mark.parametrize("path", [p for p in corpus() if p.name not in NOT_READ], ids=lambda p: p.name)
def test_parse_header_full_paths_agree_with_pydicom(path):
    ours = our_steps(dcm.parse_header_full(path.read_bytes()))
    theirs = [s for s in pydicom_steps(read_with_pydicom(path), 0, []) if s[1] != CUT_SHORT.get(path.name)]
    assert ours == theirs


def test_creator_longer_than_an_lo_value_is_not_repeated_in_paths():
    # A creator is at most 64 characters; a longer "creator" (a hostile file) would be copied into
    # every row path below it, so its elements are named by tag as if it had no creator.
    long_creator = b"C" * 10_000
    item = b"".join(explicit(0x00111000 + i, "LO", b"") for i in range(1, 200))
    data = file_with(
        explicit(0x00110010, "UN", long_creator),
        explicit(0x00111000, "SQ", struct.pack("<HHI", 0xFFFE, 0xE000, len(item)) + item),
    )
    rows = dcm.parse_header_full(data)
    assert rows[1]["path"] == "(0011,1000)" and rows[1]["keyword"] == "(unknown)"
    assert max(len(r["path"]) for r in rows) < 40
    exactly_64 = file_with(explicit(0x00110010, "LO", b"D" * 64), explicit(0x00111001, "LO", b"x "))
    assert dcm.parse_header_full(exactly_64)[1]["path"] == '(0011,"' + "D" * 64 + '",01)'
