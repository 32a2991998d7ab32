"""get_morva_meta through the Python API: exact texts, argument checks, the corpus, random headers."""

import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morva_file_rs import dcm

import reference
from reference import corpus_files

KEYS = {
    "subject.label", "subject.firstname", "subject.lastname", "subject.sex", "session.uid", "session.label",
    "session.age", "session.weight", "session.operator", "session.timestamp", "acquisition.uid",
    "acquisition.label", "acquisition.timestamp",
}

STUDY_AT = {"StudyDate": "20240102", "StudyTime": "030405"}


def both_timestamps(label, stamp):
    return {"session.label": label, "session.timestamp": stamp, "acquisition.label": label,
            "acquisition.timestamp": stamp}


CASES = [
    ("empty", {}, {}),
    ("caret_name", {"PatientName": "Doe^Jane"}, {"subject.firstname": "Jane", "subject.lastname": "Doe"}),
    ("space_name", {"PatientName": "Jane Doe"}, {"subject.firstname": "Jane", "subject.lastname": "Doe"}),
    ("single_word", {"PatientName": "Doe"}, {"subject.lastname": "Doe"}),
    ("empty_family", {"PatientName": "^Jane"}, {"subject.firstname": "Jane"}),
    ("trailing_space", {"PatientName": "Jane "}, {"subject.firstname": "Jane", "subject.lastname": ""}),
    ("sex_unchanged", {"PatientSex": "m "}, {"subject.sex": "m "}),
    ("blank_study_description", {"StudyDescription": "  ", "StudyInstanceUID": "1.2"},
     {"session.uid": "1.2", "session.label": "1.2"}),
    ("blank_series_description", {"SeriesDescription": " ", "ProtocolName": "P"}, {"acquisition.label": " "}),
    ("study_date_time", dict(STUDY_AT), both_timestamps("2024-01-02T03-04-05", "2024-01-02T03:04:05+00:00")),
    ("timezone_unsigned", {**STUDY_AT, "TimezoneOffsetFromUTC": "0100"},
     both_timestamps("2024-01-02T03-04-05", "2024-01-02T03:04:05+01:00")),
    ("timezone_negative", {**STUDY_AT, "TimezoneOffsetFromUTC": "-0330"},
     both_timestamps("2024-01-02T03-04-05", "2024-01-02T03:04:05-03:30")),
    ("fraction_groups", {"AcquisitionDateTime": "20240102030405.1234"},
     both_timestamps("2024-01-02T03-04-05", "2024-01-02T03:04:05.123400+00:00")),
    ("series_number", {"SeriesDescription": "T1", "SeriesNumber": 3}, {"acquisition.label": "3 - T1"}),
    ("series_number_text", {"SeriesDescription": "T1", "SeriesNumber": "+4"}, {"acquisition.label": "4 - T1"}),
    ("series_number_float", {"SeriesDescription": "T1", "SeriesNumber": 3.0}, {"acquisition.label": "T1"}),
    ("series_number_bool", {"SeriesDescription": "T1", "SeriesNumber": True}, {"acquisition.label": "1 - T1"}),
    ("age_years", {"PatientAge": "042Y"}, {"session.age": str(42 * 31557600)}),
    ("age_bare", {"PatientAge": "42"}, {"session.age": str(42 * 31557600)}),
    ("age_months", {"PatientAge": "006M"}, {"session.age": str(6 * 2592000)}),
    ("age_weeks", {"PatientAge": "003w"}, {"session.age": str(3 * 604800)}),
    ("age_days", {"PatientAge": "010D"}, {"session.age": str(10 * 86400)}),
    ("age_from_birth", {"PatientBirthDate": "20240101", "AcquisitionDate": "20240102", "AcquisitionTime": "000000"},
     {"session.age": "86400", **both_timestamps("2024-01-02T00-00-00", "2024-01-02T00:00:00+00:00")}),
    ("born_later", {"PatientBirthDate": "20240103", "AcquisitionDate": "20240102"},
     both_timestamps("2024-01-02T00-00-00", "2024-01-02T00:00:00+00:00")),
    ("uid_timestamp", {"StudyInstanceUID": "1.2.840.20240102030405.7"},
     {"session.uid": "1.2.840.20240102030405.7",
      **both_timestamps("2024-01-02T03-04-05", "2024-01-02T03:04:05+00:00")}),
    ("uid_two_timestamps", {"StudyInstanceUID": "1.20200101000000.20240102030405"},
     {"session.uid": "1.20200101000000.20240102030405",
      **both_timestamps("2024-01-02T03-04-05", "2024-01-02T03:04:05+00:00")}),
    ("weight_whole_float", {"PatientWeight": 70.0}, {"session.weight": "70"}),
    ("weight_text", {"PatientWeight": "72.50"}, {"session.weight": "72.5"}),
    ("weight_tiny", {"PatientWeight": 1e-7}, {"session.weight": "0.0000001"}),
    ("weight_list", {"PatientWeight": [70, 71]}, {}),
    ("weight_nan_float", {"PatientWeight": math.nan}, {}),
    ("operators", {"OperatorsName": ["Smith^John", "Doe^Jane"]}, {"session.operator": "John Smith, Jane Doe"}),
    ("operators_tuple_mixed", {"OperatorsName": ("Smith^John", 5)}, {}),
    ("not_text_values", {"PatientID": 12, "StudyInstanceUID": None, "SeriesInstanceUID": {"a": 1}}, {}),
    ("single_item_list", {"PatientID": ["P1"]}, {"subject.label": "P1"}),
]


@pytest.mark.parametrize("header,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_exact_results(header, expected):
    assert dcm.get_morva_meta(header) == expected


def test_timezone_changes_timestamp_not_label():
    plain = dcm.get_morva_meta(dict(STUDY_AT))
    shifted = dcm.get_morva_meta({**STUDY_AT, "TimezoneOffsetFromUTC": "0100"})
    assert plain["session.label"] == shifted["session.label"] == "2024-01-02T03-04-05"
    assert plain["session.timestamp"].endswith("+00:00")
    assert shifted["session.timestamp"].endswith("+01:00")


def test_mappings_accepted_and_unused():
    header = {"PatientName": "Doe^Jane", **STUDY_AT}
    assert dcm.get_morva_meta(header, ["a", "b"]) == dcm.get_morva_meta(header)
    assert dcm.get_morva_meta(header, _mappings=("a",)) == dcm.get_morva_meta(header, None)
    with pytest.raises(TypeError, match=r"^argument '_mappings': "):
        dcm.get_morva_meta(header, "a")
    with pytest.raises(TypeError, match=r"^argument '_mappings': "):
        dcm.get_morva_meta(header, ["a", 1])


@pytest.mark.parametrize("bad", [[], "x", None, 5, [("PatientID", "x")]])
def test_header_must_be_dict(bad):
    with pytest.raises(TypeError):
        dcm.get_morva_meta(bad)


def test_header_keys_must_be_str():
    with pytest.raises(TypeError, match=r"^argument 'header': "):
        dcm.get_morva_meta({1: "x"})


def test_signature():
    assert dcm.get_morva_meta.__text_signature__ == "(header, _mappings=None)"
    assert not dcm.get_morva_meta.__doc__


def test_result_is_new_dict_of_str():
    header = {"PatientID": "P"}
    a, b = dcm.get_morva_meta(header), dcm.get_morva_meta(header)
    assert a == b and a is not b
    assert type(a) is dict and all(type(k) is str and type(v) is str for k, v in a.items())


def test_keys_that_are_not_utf8_are_ignored():
    assert dcm.get_morva_meta({"\ud800": 1, "PatientID": "P"}) == {"subject.label": "P"}


# -- the pydicom corpus ------------------------------------------------------------------------

PYDICOM_CORPUS = reference.corpus_headers()


def module_corpus():
    out = []
    for path in corpus_files():
        try:
            out.append((path.name, dcm.parse_header(path.read_bytes())))
        except ValueError:
            pass
    return out


MODULE_CORPUS = module_corpus()


def test_corpus_is_read():
    assert len(PYDICOM_CORPUS) > 50 and len(MODULE_CORPUS) > 50


@pytest.mark.parametrize("name,header", PYDICOM_CORPUS, ids=[n for n, _ in PYDICOM_CORPUS])
def test_corpus_agrees_with_pydicom_values(name, header):
    meta = dcm.get_morva_meta(header)
    assert meta == reference.get_morva_meta(header)
    for keyword, key in (("StudyInstanceUID", "session.uid"), ("SeriesInstanceUID", "acquisition.uid"),
                         ("PatientID", "subject.label"), ("PatientSex", "subject.sex")):
        value = header.get(keyword)
        if isinstance(value, str):
            assert meta[key] == value, keyword
        elif value is None:
            assert key not in meta, keyword
    if isinstance(header.get("StudyDate"), str) and len(header["StudyDate"]) == 8 and "session.timestamp" in meta:
        d = header["StudyDate"]
        assert meta["session.timestamp"].startswith(f"{d[:4]}-{d[4:6]}-{d[6:]}T")


@pytest.mark.parametrize("name,header", MODULE_CORPUS, ids=[n for n, _ in MODULE_CORPUS])
def test_parse_header_output_matches_reference(name, header):
    assert dcm.get_morva_meta(header) == reference.get_morva_meta(header)


def test_corpus_has_timestamps():
    stamps = [dcm.get_morva_meta(h).get("session.timestamp") for _, h in PYDICOM_CORPUS]
    assert sum(s is not None for s in stamps) > 20


# -- random headers ----------------------------------------------------------------------------

KEYWORDS = list(dict.fromkeys(
    ["PatientName", "PatientID", "PatientSex", "StudyInstanceUID", "StudyDescription", "PatientAge",
     "PatientBirthDate", "PatientWeight", "OperatorsName", "SeriesInstanceUID", "SeriesDescription", "ProtocolName",
     "SeriesNumber", "AcquisitionDateTime", "AcquisitionDate", "AcquisitionTime", "SeriesDate", "SeriesTime",
     "StudyDate", "StudyTime", "TimezoneOffsetFromUTC"]))


class Odd:
    def __repr__(self):
        return "Odd()"


class Index:
    def __index__(self):
        return 7


dicom_texts = st.one_of(
    st.from_regex(r"(19|20)[0-9]{2}(0[1-9]|1[0-2])(0[1-9]|[12][0-9])", fullmatch=True),
    st.from_regex(r"[0-9]{8}([0-9]{2}([0-9]{2}([0-9]{2}(\.[0-9]{1,9})?)?)?)?([+-][0-9]{4})?", fullmatch=True),
    st.from_regex(r"[0-9]{2,6}(\.[0-9]{1,6})?", fullmatch=True),
    st.from_regex(r"[0-9]{1,4}[DWMYdwmy]?", fullmatch=True),
    st.from_regex(r"[+-]?[0-9]{4}", fullmatch=True),
    st.from_regex(r"1\.2(\.[0-9]{1,16}){0,4}", fullmatch=True),
    st.from_regex(r"[A-Za-z ]{0,6}(\^[A-Za-z ]{0,6}){0,3}", fullmatch=True),
    st.text(max_size=12),
)
scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.integers(min_value=-(2**80), max_value=2**80),
    st.floats(allow_nan=True, allow_infinity=True), dicom_texts, st.binary(max_size=6),
    st.just(2**2000), st.builds(Odd), st.builds(Index), st.just(float("-0.0")),
)
values = st.one_of(
    scalars,
    st.lists(dicom_texts, max_size=3),
    st.lists(scalars, max_size=3),
    st.tuples(dicom_texts, dicom_texts),
    st.dictionaries(st.text(max_size=3), scalars, max_size=2),
    st.frozensets(st.integers(), max_size=2),
    st.lists(st.lists(st.integers(), max_size=2), max_size=2),
)
headers = st.dictionaries(st.one_of(st.sampled_from(KEYWORDS), st.text(max_size=8)), values, max_size=12)


@settings(max_examples=1500, deadline=None)
@given(headers)
def test_never_raises_and_matches_reference(header):
    meta = dcm.get_morva_meta(header)
    assert type(meta) is dict
    assert set(meta) <= KEYS
    assert all(type(v) is str for v in meta.values())
    assert meta == reference.get_morva_meta(header)
