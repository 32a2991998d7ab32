"""create_dcm_as_bytes through Python: the file pydicom reads back, the fixed meta group, the names
it accepts, and its errors."""
import io

import pydicom
import pytest

import morva_file_rs.dcm as dcm


def read_back(data):
    return pydicom.dcmread(io.BytesIO(data))


def test_empty_dictionary_gives_a_valid_part10_file():
    data = dcm.create_dcm_as_bytes({})
    assert data[:128] == bytes(128)
    assert data[128:132] == b"DICM"
    ds = read_back(data)
    meta = ds.file_meta
    assert meta.MediaStorageSOPClassUID == "1.2.840.10008.5.1.4.1.1.2"
    assert meta.MediaStorageSOPInstanceUID == "1.2.3.4.5.6.7.8.9"
    assert meta.TransferSyntaxUID == "1.2.840.10008.1.2.1"
    assert meta.ImplementationClassUID == "1.2.3.4.5.6.7.8.9.10"
    assert meta.FileMetaInformationGroupLength == len(data) - 132 - 12
    assert len(ds) == 0


# (keyword, value given, value pydicom reads back)
READ_BACK = [
    ("PatientName", "Doe^Jane", "Doe^Jane"),
    ("PatientID", "ID-0001", "ID-0001"),
    ("StudyDate", "20240131", "20240131"),
    ("StudyTime", "235959.123", "235959.123"),
    ("StudyInstanceUID", "1.2.826.0.1.3680043.8.498.1", "1.2.826.0.1.3680043.8.498.1"),
    ("Modality", "MR", "MR"),
    ("ImageType", ["ORIGINAL", "PRIMARY", "M"], ["ORIGINAL", "PRIMARY", "M"]),
    ("Rows", 512, 512),
    ("Columns", "256", 256),
    ("SeriesNumber", 7, 7),
    ("InstanceNumber", 2.0, 2),
    ("AcquisitionNumber", True, 1),
    ("SliceThickness", 2.5, 2.5),
    ("PatientWeight", 70, 70.0),
    ("PixelSpacing", [0.5, 0.25], [0.5, 0.25]),
    ("ImageOrientationPatient", [1, 0, 0, 0, 1, 0], [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]),
    ("ImagePositionPatient", [-125.5, 0.1 + 0.2, 3e-7], [-125.5, 0.3, 3e-7]),
    ("EchoTime", 0.1 + 0.2, 0.3),
    ("DiffusionBValue", 1000.5, 1000.5),
    ("DiffusionGradientOrientation", [0.5, 0.5, 0.7071067811865476], [0.5, 0.5, 0.7071067811865476]),
    ("WindowCenter", [40, 400], [40.0, 400.0]),
    ("FrameIncrementPointer", 0x00181063, 0x00181063),
    ("TimezoneOffsetFromUTC", "+0100", "+0100"),
]


@pytest.mark.parametrize("keyword,given,expected", READ_BACK, ids=[r[0] for r in READ_BACK])
def test_values_read_back_with_pydicom(keyword, given, expected):
    ds = read_back(dcm.create_dcm_as_bytes({keyword: given}))
    assert list(ds.keys()) == [pydicom.datadict.tag_for_keyword(keyword)]
    value = ds[keyword].value
    if isinstance(expected, list):
        assert list(value) == expected
    else:
        assert value == expected


def test_many_elements_in_one_file():
    tags = {keyword: given for keyword, given, _ in READ_BACK}
    data = dcm.create_dcm_as_bytes(tags)
    ds = read_back(data)
    assert len(ds) == len(READ_BACK)
    for keyword, _, expected in READ_BACK:
        value = ds[keyword].value
        assert (list(value) if isinstance(expected, list) else value) == expected, keyword
    # Our own reader finds the text elements unchanged.
    header = dcm.parse_header(data, ["Modality", "ImageType"])
    for keyword in ("PatientName", "PatientID", "StudyDate", "StudyInstanceUID", "Modality", "TimezoneOffsetFromUTC"):
        assert header[keyword] == tags[keyword]
    assert header["ImageType"] == ["ORIGINAL", "PRIMARY", "M"]
    assert header["Rows"] == 512 and header["SeriesNumber"] == 7
    assert header["ImagePositionPatient"] == [-125.5, 0.3, 3e-7]


@pytest.mark.parametrize("name", ["PatientName", "00100010", "0010,0010", "(0010,0010)"])
def test_names_that_address_patient_name(name):
    ds = read_back(dcm.create_dcm_as_bytes({name: "Doe^Jane"}))
    assert ds.PatientName == "Doe^Jane"
    assert ds["PatientName"].VR == "PN"


def test_lower_case_hex_and_range_keywords():
    ds = read_back(dcm.create_dcm_as_bytes({"(7fe0,0010)": b"\x00\x01", "OverlayRows": 4}))
    assert ds[0x60000010].value == 4  # a keyword of a range gives its representative tag
    raw = ds.get_item(0x7FE00010)
    assert raw.VR == "OB" and raw.value == b"\x00\x01"  # "OB or OW": bytes fit OB


def test_none_gives_an_empty_value():
    data = dcm.create_dcm_as_bytes({"PatientName": None, "Rows": None, "SliceThickness": None})
    ds = read_back(data)
    for keyword in ("PatientName", "Rows", "SliceThickness"):
        assert ds[keyword].is_empty, keyword
    assert dcm.parse_header(data)["PatientName"] is None


def test_private_tag_is_accepted_with_vr_un():
    ds = read_back(dcm.create_dcm_as_bytes({"(0029,0010)": "ACME 1.0", "(0029,1010)": b"\x01\x02\x03\x04"}))
    elem = ds.get_item(0x00291010)
    assert elem.VR == "UN"
    assert elem.value == b"\x01\x02\x03\x04"
    assert ds.get_item(0x00290010).value.rstrip(b" \x00") == b"ACME 1.0"


@pytest.mark.parametrize("keyword,value,vr", [
    ("SmallestImagePixelValue", -7, "SS"), ("SmallestImagePixelValue", 40000, "US"),
    ("SmallestImagePixelValue", [0, 65535], "US"), ("PixelData", [0, 1, 255], "OB"), ("PixelData", [0, 300], "OW"),
])
def test_two_vr_tag_gets_the_vr_that_holds_its_value(keyword, value, vr):
    data = dcm.create_dcm_as_bytes({"PixelRepresentation": 1 if vr == "SS" else 0, keyword: value, "BitsAllocated": 8})
    ds = read_back(data)
    assert ds[keyword].VR == vr
    got = ds[keyword].value
    if keyword == "PixelData":
        assert got == (bytes(value) + b"\0" * (len(value) % 2) if vr == "OB"
                       else b"".join(v.to_bytes(2, "little") for v in value))
    else:
        assert (list(got) if isinstance(value, list) else got) == value


# (name, bytes given, VR written, value pydicom reads back): bytes are the value's bytes under a
# byte VR, copied as they are (an odd OB run padded by one NUL); under a number VR one number per byte.
BYTES_VALUES = [
    ("PixelData", bytes(range(256)) * 64, "OB", bytes(range(256)) * 64),
    ("PixelData", b"\x01\x02\x03", "OB", b"\x01\x02\x03\x00"),
    ("RedPaletteColorLookupTableData", b"\x01\x02\x03\x04", "OW", b"\x01\x02\x03\x04"),
    ("(0029,1010)", b"\xff" * 5000, "UN", b"\xff" * 5000),
    ("Rows", b"\x02", "US", 2),
    ("LargestImagePixelValue", b"\x05\x06", "US", [5, 6]),
]


@pytest.mark.parametrize("name,given,vr,expected", BYTES_VALUES, ids=[f"{b[0]}-{len(b[1])}" for b in BYTES_VALUES])
def test_bytes_values(name, given, vr, expected):
    tags = {"(0029,0010)": "ACME 1.0"} if name.startswith("(0029") else {}
    tags[name] = given
    ds = read_back(dcm.create_dcm_as_bytes(tags))
    elem = ds[name] if not name.startswith("(") else ds.get_item(0x00291010)
    assert elem.VR == vr
    value = elem.value
    assert (list(value) if isinstance(expected, list) else value) == expected


def test_bytes_that_are_no_whole_number_of_words_are_refused():
    with pytest.raises(RuntimeError) as e:
        dcm.create_dcm_as_bytes({"RedPaletteColorLookupTableData": b"\x01\x02\x03"})
    assert "Write error: value 3 bytes of (0028,1201) does not fit VR OW" in str(e.value)


@pytest.mark.parametrize("tags,shown,vr", [
    ({"Rows": 65536.0}, "65536", "US"), ({"Rows": -1.0}, "-1", "US"), ({"Rows": 1.5}, "1.5", "US"),
    ({"SmallestImagePixelValue": 70000}, "70000", "US"), ({"PixelData": 70000}, "70000", "OB"),
    ({"Rows": "12a"}, '\\"12a\\"', "US"), ({"SimpleFrameList": "x"}, '\\"x\\"', "UL"),
    ({"DiffusionBValue": "abc"}, '\\"abc\\"', "FD"), ({"FrameIncrementPointer": "abc"}, '\\"abc\\"', "AT"),
    ({"ReferencedSeriesSequence": "abc", "PatientID": "1"}, '\\"abc\\"', "SQ"),
    ({"SeriesNumber": 2 ** 31}, "2147483648", "IS"), ({"SeriesNumber": "1e3"}, '\\"1e3\\"', "IS"),
    ({"SliceThickness": float("nan")}, "NaN", "DS"), ({"SliceThickness": float("inf")}, "inf", "DS"),
    ({"SliceThickness": "12345678901234567"}, '\\"12345678901234567\\"', "DS"),
    ({"PatientName": "Müller"}, '\\"Müller\\"', "PN"),
    ({"SpecificCharacterSet": "ISO_IR 100", "PatientName": "Люба"}, '\\"Люба\\"', "PN"),
])
def test_what_would_not_read_back_is_refused(tags, shown, vr):
    with pytest.raises(RuntimeError) as e:
        dcm.create_dcm_as_bytes(tags)
    assert f"Write error: value {shown} of " in str(e.value) and f"does not fit VR {vr}" in str(e.value)


@pytest.mark.parametrize("charset,name", [("ISO_IR 144", "Люба"), ("ISO_IR 100", "Müller^Jörg"),
                                          ("ISO_IR 192", "王^小東")])
def test_text_is_encoded_in_the_declared_character_set(charset, name):
    data = dcm.create_dcm_as_bytes({"SpecificCharacterSet": charset, "PatientName": name})
    assert read_back(data).PatientName == name
    assert dcm.parse_header(data)["PatientName"] == name


def test_unicode_text_with_utf8_character_set():
    ds = read_back(dcm.create_dcm_as_bytes({"SpecificCharacterSet": "ISO_IR 192", "PatientName": "Müller^Jörg"}))
    assert ds.PatientName == "Müller^Jörg"


def test_same_tag_twice_keeps_one_element():
    ds = read_back(dcm.create_dcm_as_bytes({"PatientName": "A^B", "00100010": "A^B"}))
    assert len(ds) == 1 and ds.PatientName == "A^B"


def diagnostic(message):
    return "Failed to create DCM: Custom { kind: Other, error: " + message + " }"


@pytest.mark.parametrize("name,quoted", [
    ("0x00100010", '"Invalid tag: 0x00100010"'),
    ("PatientNam", '"Invalid tag: PatientNam"'),
    ("patientname", '"Invalid tag: patientname"'),
    ("", '"Invalid tag: "'),
    ("(0010,\"ACME\",10)", '"Invalid tag: (0010,\\"ACME\\",10)"'),
    ("a\\b", '"Invalid tag: a\\\\b"'),
    ("line\nbreak\ttab\r", '"Invalid tag: line\\nbreak\\ttab\\r"'),
    ("nul\x00bell\x07del\x7f", '"Invalid tag: nul\\0bell\\u{7}del\\u{7f}"'),
    ("é'ü", "\"Invalid tag: é'ü\""),
    # The meta group is fixed, and items and delimiters are no elements: either would break the file.
    ("TransferSyntaxUID", '"Invalid tag: TransferSyntaxUID"'),
    ("(FFFE,E000)", '"Invalid tag: (FFFE,E000)"'),
    ("FFFEE0DD", '"Invalid tag: FFFEE0DD"'),
], ids=["hex_prefix", "typo", "lower_case", "empty", "quotes", "backslash", "whitespace", "controls", "non_ascii",
        "meta_group", "item", "delimiter"])
def test_invalid_names_raise_runtime_error_in_diagnostic_form(name, quoted):
    with pytest.raises(RuntimeError) as e:
        dcm.create_dcm_as_bytes({"PatientName": "ok", name: "x"})
    assert type(e.value) is RuntimeError
    assert str(e.value) == diagnostic(quoted)


@pytest.mark.parametrize("value", [{"a": 1}, {1, 2}, [[1, 2]], [1, "a"], object()],
                         ids=["dict", "set", "nested_list", "mixed_list", "object"])
def test_unsupported_values_raise_value_error_before_anything_else(value):
    with pytest.raises(ValueError) as e:
        dcm.create_dcm_as_bytes({"NoSuchKeyword": "x", "PatientName": value})
    assert type(e.value) is ValueError
    assert str(e.value) == "Unsupported value type"


@pytest.mark.parametrize("arg,name", [
    ([("PatientName", "x")], "tags"),
    ("PatientName", "tags"),
    ({1: "x"}, "tags"),
], ids=["list", "str", "int_key"])
def test_argument_errors(arg, name):
    with pytest.raises(TypeError) as e:
        dcm.create_dcm_as_bytes(arg)
    assert str(e.value).startswith(f"argument '{name}': ")


def test_signature_and_keyword():
    assert dcm.create_dcm_as_bytes.__text_signature__ == "(tags)"
    assert dcm.create_dcm_as_bytes(tags={}) == dcm.create_dcm_as_bytes({})
    with pytest.raises(TypeError):
        dcm.create_dcm_as_bytes()
    with pytest.raises(TypeError):
        dcm.create_dcm_as_bytes(None)


def test_output_is_read_by_read_until_pixels(tmp_path):
    data = dcm.create_dcm_as_bytes({"PatientName": "A^B", "BitsAllocated": 8, "PixelData": b"\x00" * 16})
    path = tmp_path / "f.dcm"
    path.write_bytes(data)
    head = dcm.read_until_pixels(str(path))
    assert data[len(head):len(head) + 4] == b"\xe0\x7f\x10\x00"
    assert dcm.parse_header(head)["PatientName"] == "A^B"


@pytest.mark.parametrize("keyword,value,vr", [
    ("Rows", 70000, "US"), ("Rows", -1, "US"), ("PixelRepresentation", [1, 65536], "US"),
])
def test_integer_that_does_not_fit_its_vr_is_refused_not_wrapped(keyword, value, vr):
    with pytest.raises(RuntimeError) as e:
        dcm.create_dcm_as_bytes({keyword: value})
    shown = value if isinstance(value, int) else value[1]
    assert f"Write error: value {shown} of " in str(e.value) and f"does not fit VR {vr}" in str(e.value)


def test_none_under_a_sequence_keyword_is_an_empty_sequence():
    data = dcm.create_dcm_as_bytes({"ReferencedSeriesSequence": None, "PatientID": "1", "PatientName": "x"})
    header = dcm.parse_header(data)
    assert (header["PatientID"], header["PatientName"]) == ("1", "x")
    ds = pydicom.dcmread(io.BytesIO(data))
    assert (ds.PatientID, ds.PatientName) == ("1", "x")
    assert ds["ReferencedSeriesSequence"].VR == "SQ" and len(ds.ReferencedSeriesSequence) == 0
