"""What each field action does to one element, through DeidProfile.deid_dcm: replace-with, jitter,
hash, hashuid, date shifting, patient age and the two cleanups."""
import datetime

import pytest

from dcmbuild import explicit, meta, PREAMBLE, text, uid
from deidkit import (base_dataset, file_of, hash16, item, profile, read, run, run_report, seq, sha_dec)


@pytest.fixture(scope="module")
def data():
    return file_of(base_dataset())


def raw_file(*elements):
    """A Part 10 explicit VR little endian file from hand-made elements (values pydicom would refuse
    to write)."""
    return PREAMBLE + b"DICM" + meta("1.2.840.10008.1.2.1") + b"".join(elements)


def with_elements(**elements):
    ds = item(SOPClassUID="1.2.840.10008.5.1.4.1.1.7", SOPInstanceUID="1.2.3.4.5")
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return file_of(ds)


# --- replace-with -----------------------------------------------------------------------------------


@pytest.mark.parametrize("keyword, value", [
    ("PatientName", "Doe^John"), ("StudyDate", "20240301"), ("PatientWeight", "70.5"), ("Rows", 4),
])
def test_empty_replacement_empties_any_vr(keyword, value):
    out = profile([{"name": keyword, "replace-with": ""}]).deid_dcm(with_elements(**{keyword: value}))
    elem = read(out).get_item(keyword)
    assert elem.value in (b"", None, "", [])
    assert getattr(elem, "length", 0) == 0


@pytest.mark.parametrize("entry_insert, section_insert, inserted", [
    (None, None, True), (False, None, False), (None, False, False), (True, False, True), (False, True, False),
])
def test_replace_with_insert_setting(entry_insert, section_insert, inserted, data):
    entry = {"name": "PatientSize", "replace-with": "1.80"}
    if entry_insert is not None:
        entry["replace-with-insert"] = entry_insert
    section = {} if section_insert is None else {"replace_with_insert": section_insert}
    ds = run(profile([entry], **section), data)
    assert ("PatientSize" in ds) is inserted
    if inserted:
        assert ds["PatientSize"].VR == "DS" and ds.PatientSize == 1.8


@pytest.mark.parametrize("keyword, replacement, raw", [
    ("PatientWeight", " 1.50 \\ 2 ", b"1.5\\2 "),
    ("ImageType", "A\\B", b"A\\B "),  # CS: kept as one value, not split
    ("PatientWeight", "0.1234567890123456", b"0.12345678901235"),
    ("PatientWeight", "123456789012345678", b"1.23456789012e17"),
    ("PatientWeight", "1e20", b"1e20"),
    ("PatientWeight", "1e-7", b"0.0000001 "),
    ("PatientWeight", "-0", b"-0"),
    ("StudyTime", "1230", b"1230"),
    ("AcquisitionDateTime", "20240101", b"20240101"),
    ("Rows", "512", b"\x00\x02"),
])
def test_replace_with_values_written(keyword, replacement, raw):
    ds = base_dataset()
    ds.ImageType = ["ORIGINAL"]
    ds.StudyTime = "101010"
    ds.AcquisitionDateTime = "20200101101010"
    out = run(profile([{"name": keyword, "replace-with": replacement}]), file_of(ds))
    assert out.get_item(keyword).value == raw


@pytest.mark.parametrize("keyword, replacement, message", [
    ("StudyDate", "20240230", "(0008,0020): 20240230 cannot be parsed as DA"),
    ("AcquisitionDateTime", "2024010112", "(0008,002A): 2024010112 cannot be parsed as DT"),
    ("StudyTime", "25", "(0008,0030): 25 cannot be parsed as TM"),
    ("StudyTime", "12", "(0008,0030): 12 cannot be parsed as TM"),
    ("Rows", "1\\x", "(0028,0010): 1\\x cannot be parsed as US"),
    ("Rows", "70000", "(0028,0010): 70000 cannot be parsed as US"),
    ("InstanceNumber", "1\\x", "(0020,0013): 1\\x cannot be parsed as IS"),
    ("PatientWeight", "abc", "(0010,1030): abc cannot be parsed as DS"),
    ("PatientWeight", "inf", "(0010,1030): inf cannot be represented as DS"),
    ("PatientWeight", "1e400", "(0010,1030): inf cannot be represented as DS"),
])
def test_replace_with_checks_the_vr(keyword, replacement, message):
    ds = base_dataset()
    ds.StudyTime = "101010"
    ds.AcquisitionDateTime = "20200101101010"
    ds.InstanceNumber = 3
    with pytest.raises(ValueError) as err:
        profile([{"name": keyword, "replace-with": replacement}]).deid_dcm(file_of(ds))
    assert str(err.value) == "Failed to apply replace-with action: " + message


@pytest.mark.parametrize("creators, slot", [
    ({}, 0x10),                                   # no block yet: the first free slot
    ({0x10: "SOMEONE ELSE"}, 0x11),               # the next free slot
    ({0x10: "SOMEONE ELSE", 0x12: "GEMS_IDEN_01"}, 0x12),  # the creator's own block
])
def test_replace_with_reserves_a_private_block(creators, slot):
    ds = base_dataset()
    for block, creator in creators.items():
        ds.add_new(0x00090000 | block, "LO", creator)
    out = run(profile([{"name": '(0009,"GEMS_IDEN_01",01)', "replace-with": "v"}]), file_of(ds))
    assert out[0x00090000 | slot].value == "GEMS_IDEN_01"
    assert out[(0x0009 << 16) | (slot << 8) | 0x01].value == "v"
    assert out[(0x0009 << 16) | (slot << 8) | 0x01].VR == "LO"


def test_replace_with_on_private_tag_without_dictionary_vr_fails(data):
    # Not in the private dictionary, and absent: there is no VR to insert it with.
    with pytest.raises(ValueError) as err:
        profile([{"name": '(0009,"NOBODY KNOWS ME",42)', "replace-with": "v"}]).deid_dcm(data)
    assert str(err.value) == ('Failed to apply replace-with action: (0009,xx42) "NOBODY KNOWS ME": '
                              "Could not resolve VR for private tag")


@pytest.mark.parametrize("name, replacement, message", [
    ("OtherPatientIDsSequence", "x", "(0010,1002): x cannot be parsed as SQ"),
    ("ReferencedImageSequence", "x", "(0008,1140): x cannot be parsed as SQ"),  # absent: inserted as SQ
    ("(FFFE,E000)", "1", "(FFFE,E000): not a data element"),
    ("(FFFE,E0DD)", "", "(FFFE,E0DD): not a data element"),
])
def test_replace_with_refuses_what_would_corrupt_the_file(name, replacement, message, data):
    with pytest.raises(ValueError) as err:
        profile([{"name": name, "replace-with": replacement}]).deid_dcm(data)
    assert str(err.value) == "Failed to apply replace-with action: " + message


def test_replace_sequence_with_empty_text_empties_it(data):
    out = run(profile([{"name": "OtherPatientIDsSequence", "replace-with": ""}]), data)
    assert out["OtherPatientIDsSequence"].VR == "SQ" and len(out.OtherPatientIDsSequence) == 0


def test_remove_never_removes_a_creator():
    ds = base_dataset()
    ds.add_new(0x00090010, "LO", "LOCAL")
    ds.add_new(0x00091001, "LO", "x")
    out = run(profile([{"name": "(0009,0010)", "remove": True}, {"name": '(0009,"LOCAL",01)', "remove": True}]),
              file_of(ds))
    assert out[0x00090010].value == "LOCAL" and 0x00091001 not in out


# --- jitter -----------------------------------------------------------------------------------------


def jittered(keyword, vr, value, entry, runs=25):
    ds = base_dataset()
    ds.add_new(keyword, vr, value)
    data = file_of(ds)
    prof = profile([{"name": keyword, "jitter": True, **entry}])
    return [run(prof, data)[keyword].value for _ in range(runs)]


def test_jitter_int_range_one_moves_by_exactly_one():
    assert set(jittered("InstanceNumber", "IS", 5, {"jitter-type": "int", "jitter-range": 1})) <= {4, 6}


def test_jitter_us_never_goes_below_zero():
    values = jittered("Rows", "US", 3, {"jitter-type": "int", "jitter-range": 10})
    assert all(0 <= v <= 13 and v != 3 for v in values)


def test_jitter_is_negative_result_is_zero():
    values = jittered("InstanceNumber", "IS", 1, {"jitter-type": "int", "jitter-range": 1000}, runs=40)
    assert all(v >= 0 for v in values) and 0 in values


def test_jitter_float_on_is_rounds_down():
    values = jittered("InstanceNumber", "IS", 100, {"jitter-type": "float", "jitter-range": 5})
    assert all(float(v) == int(v) and 95 <= v <= 105 for v in values)


def test_jitter_float_on_ds_stays_within_range():
    values = jittered("PatientWeight", "DS", "70", {"jitter-range": 2.5})
    assert all(67.5 <= float(v) <= 72.5 and float(v) != 70 for v in values)
    assert len(set(values)) > 1


def test_jitter_min_above_max_gives_the_max():
    assert set(jittered("PatientWeight", "DS", "70", {"jitter-min": 500, "jitter-max": 10})) == {10.0}


@pytest.mark.parametrize("keyword, vr, value", [("PatientName", "PN", "Doe"), ("ImagePositionPatient", "DS",
                                                                                  ["1", "2", "3"])])
def test_jitter_refuses_text_and_lists(keyword, vr, value):
    ds = base_dataset()
    ds.add_new(keyword, vr, value)
    tag = {"PatientName": "(0010,0010)", "ImagePositionPatient": "(0020,0032)"}[keyword]
    with pytest.raises(ValueError) as err:
        profile([{"name": keyword, "jitter": True}]).deid_dcm(file_of(ds))
    assert str(err.value) == f"Failed to apply jitter action: {tag}: Unsupported value type for jittering"


def test_jitter_range_zero_fails(data):
    with pytest.raises(ValueError, match=r"^Failed to apply jitter action: jitter_range cannot be 0$"):
        profile([{"name": "PatientWeight", "jitter": True, "jitter-range": 0}]).deid_dcm(data)


# --- hash and hashuid -------------------------------------------------------------------------------


@pytest.mark.parametrize("salt", [None, "pepper"])
def test_hash_is_the_salted_digest_prefix(salt, data):
    section = {} if salt is None else {"salt": salt}
    ds = run(profile([{"name": "PatientName", "hash": True}, {"name": "PatientID", "hash": True}], **section), data)
    assert ds.PatientName == hash16("Doe^John", salt or "")
    assert ds.PatientID == hash16("ID123", salt or "")


def test_hash_of_empty_element_changes_nothing():
    ds = base_dataset()
    ds.PatientName = ""
    out = run(profile([{"name": "PatientName", "hash": True}]), file_of(ds))
    assert out.get_item("PatientName").length == 0


def test_hash_multi_valued_works_value_by_value():
    ds = base_dataset()
    ds.OtherPatientIDs = ["AA", "BB"]
    out = run(profile([{"name": "OtherPatientIDs", "hash": True}]), file_of(ds))
    assert list(out.OtherPatientIDs) == [hash16("AA"), hash16("BB")]


def expected_hash_uid(uid_text, prefix=4, suffix=1, salt=""):
    """The UID hashing rule, written independently for the cross-check (no shortening needed for
    the short UIDs it is used on)."""
    comps = uid_text.split(".")
    digest = sha_dec(uid_text, salt)
    groups = []
    for k in range(6):
        g = digest[6 * k:6 * k + 6]
        groups.append("1" + g[1:] if g.startswith("0") else g)
    tail = [c[-6:] for c in comps[len(comps) - min(suffix, len(comps)):]] if suffix else []
    return ".".join(comps[:prefix] + groups + tail)


@pytest.mark.parametrize("value, section, expected", [
    ("1.2.3.4.5", {}, "1.2.3.4.184185.242108.138122.910713.747142.205198.5"),
    ("1.2.3.4.0", {}, "1.2.3.4.211217.432522.622824.124361.129371.352512.0"),
    ("1.2.840.113619.2.55.3.604688119.969.1268071029.320", {"uid_prefix_fields": 9, "uid_suffix_fields": 2},
     "1.2.840.113619.2.55.3.604688119.969.209166.551614.715411.414.320"),
    ("1.2.3.4", {"uid_numeric_name": "9.8.7.6"}, None),
    ("1.2.840.99.1.2.3", {"salt": "s1"}, expected_hash_uid("1.2.840.99.1.2.3", salt="s1")),
    ("1.2.840.99.1.2.3", {"uid_prefix_fields": 0, "uid_suffix_fields": 0}, None),
])
def test_hash_uid_vectors(value, section, expected):
    ds = base_dataset()
    ds.StudyInstanceUID = value
    out = run(profile([{"name": "StudyInstanceUID", "hashuid": True}], **section), file_of(ds))
    got = out.StudyInstanceUID
    if expected is None and "uid_numeric_name" in section:
        expected = "9.8.7.6." + expected_hash_uid(value, prefix=0)
    elif expected is None:
        expected = expected_hash_uid(value, prefix=0, suffix=0)
    assert got == expected
    assert len(got) <= 64


def test_hash_uid_same_salt_same_result_across_files():
    a = base_dataset()
    b = base_dataset()
    b.PatientName = "Someone^Else"
    b.SOPInstanceUID = "1.2.3.4.6"
    prof = profile([{"name": "StudyInstanceUID", "hashuid": True}], salt="x")
    assert run(prof, file_of(a)).StudyInstanceUID == run(prof, file_of(b)).StudyInstanceUID
    other = profile([{"name": "StudyInstanceUID", "hashuid": True}], salt="y")
    assert run(prof, file_of(a)).StudyInstanceUID != run(other, file_of(a)).StudyInstanceUID


def test_hash_uid_multi_valued_stays_a_list_of_uids():
    ds = base_dataset()
    ds.add_new(0x00081197, "UI", None)
    ds.RelatedGeneralSOPClassUID = ["1.2.840.1.2.3", "1.2.840.4.5.6"]
    out = run(profile([{"name": "RelatedGeneralSOPClassUID", "hashuid": True}]), file_of(ds))
    assert list(out.RelatedGeneralSOPClassUID) == [expected_hash_uid("1.2.840.1.2.3"),
                                                  expected_hash_uid("1.2.840.4.5.6")]


@pytest.mark.parametrize("value, section, message", [
    ("1.2.3.4", {}, "UID is too short to be hashed"),
    ("1.2.3.4.5", {"uid_numeric_name": "1.2.3"}, "Registered OID numeric name must have exactly 4 fields"),
])
def test_hash_uid_errors(value, section, message):
    ds = base_dataset()
    ds.StudyInstanceUID = value
    with pytest.raises(ValueError) as err:
        profile([{"name": "StudyInstanceUID", "hashuid": True}], **section).deid_dcm(file_of(ds))
    assert str(err.value) == "Failed to apply hashuid action: " + message


# --- date shifting ----------------------------------------------------------------------------------


def shifted(vr, raw_value, entry, **section):
    """The raw value bytes of AcquisitionDateTime (DT), StudyDate (DA) or ProtocolName (LO) after one
    date entry."""
    tag, keyword = {"DA": (0x00080020, "StudyDate"), "DT": (0x0008002A, "AcquisitionDateTime"),
                    "LO": (0x00181030, "ProtocolName")}[vr]
    data = raw_file(explicit(0x00080016, "UI", uid("1.2.840.10008.5.1.4.1.1.7")),
                    explicit(0x00080018, "UI", uid("1.2.3.4.5")),
                    explicit(tag, vr, text(raw_value)))
    out = run(profile([{"name": keyword, **entry}], **section), data)
    return out.get_item(keyword).value.rstrip(b" \0").decode()


@pytest.mark.parametrize("vr, value, entry, section, expected", [
    ("DA", "20240301", {"increment-date": True}, {"date_increment": -30}, "20240131"),
    ("DA", "2024-03-01", {"increment-date": True}, {"date_increment": -30, "date_format": "%Y-%m-%d"}, "20240131"),
    ("DA", "20240301", {"increment-date": True, "date-increment-override": 1}, {"date_increment": -30},
     "20240302"),
    ("DT", "20240101120000", {"increment-datetime": True}, {"date_increment": 1}, "20240102120000.000000000"),
    ("DT", "20240101120000", {"increment-datetime": True}, {"date_increment": 0.5}, "20240102000000.000000000"),
    ("DT", "20240101120000", {"increment-datetime": True}, {"date_increment": -1.5}, "20231231000000.000000000"),
    ("DT", "20240101120000.25", {"increment-datetime": True}, {"date_increment": 1}, "20240102120000.250000000"),
    ("DT", "20240101120000+0100", {"increment-datetime": True}, {"date_increment": 1},
     "20240102120000.000000000+0100"),
    ("DA", "20240101", {"increment-date": True, "datetime-max": "20200101"}, {}, "20200101"),
    ("DA", "20000101", {"increment-date": True, "datetime-min": "20200101"}, {}, "20200101"),
    ("DA", "29990101", {"increment-date": True, "datetime-max": "+0days"}, {},
     datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")),
    ("LO", "1704067200", {"increment-date": True, "date-format": "timestamp"}, {"date_increment": 1}, "1704153600"),
    ("LO", "1704067200.5", {"increment-date": True, "date-format": "timestamp"}, {"date_increment": 1},
     "1704153600.5"),
    ("DA", "20240301", {"increment-date": False}, {"date_increment": 5}, "20240301"),
])
def test_date_shift_table(vr, value, entry, section, expected):
    assert shifted(vr, value, entry, **section) == expected


@pytest.mark.parametrize("vr, value, entry, message", [
    ("DA", "20240101", {"increment-date": True, "datetime-max": "2020-01-01"},
     "Failed to parse datetime-max: datetime-min/datetime-max must be in either yyyymmdd or [+-]<amount><unit> "
     "format. Value 2020-01-01 is unable to be parsed."),
    ("DA", "20240101", {"increment-date": True, "datetime-min": "+99999999999999999999days"},
     "Failed to parse datetime-min: Invalid amount: "),
    ("DA", "2024-01-01", {"increment-date": True},
     "Failed to apply increment-date action: (0008,0020): Unable to parse date field with format %Y%m%d: "),
    ("LO", "soon", {"increment-date": True, "date-format": "timestamp"},
     "Failed to apply increment-date action: (0018,1030): Unable to parse timestamp: "),
    ("LO", "1e300", {"increment-date": True, "date-format": "timestamp"},
     "Failed to apply increment-date action: (0018,1030): Invalid timestamp: "),
    ("DA", "20240101", {"increment-date": True, "date-increment-override": 1e12},
     "Failed to apply increment-date action: (0008,0020): "),
    ("DA", "20240101", {"increment-date": True, "jitter-date": True, "jitter-range": 0},
     "Failed to apply increment-date action: (0008,0020): "),
])
def test_date_shift_errors(vr, value, entry, message):
    with pytest.raises(ValueError) as err:
        shifted(vr, value, entry)
    assert str(err.value).startswith(message), str(err.value)


def test_date_jitter_range_one_moves_exactly_one_day():
    seen = {shifted("DA", "20240301", {"increment-date": True, "jitter-date": True, "jitter-range": 1})
            for _ in range(20)}
    assert seen <= {"20240229", "20240302"} and seen


@pytest.mark.parametrize("unit, seconds", [("weeks", 604800), ("hours", 3600), ("minutes", 60), ("seconds", 1)])
def test_date_jitter_units(unit, seconds):
    base = datetime.datetime(2024, 1, 1, 12, 0, 0)
    for _ in range(5):
        out = shifted("DT", "20240101120000", {"increment-datetime": True, "jitter-date": True,
                                               "jitter-unit": unit, "jitter-range": 1})
        moved = datetime.datetime.strptime(out[:14], "%Y%m%d%H%M%S") - base
        assert abs(moved.total_seconds()) == seconds


def test_multi_valued_dates_shift_each_value():
    ds = base_dataset()
    ds.add_new(0x00181200, "DA", ["20240101", "20240201", "20240301"])  # DateOfLastCalibration
    data = file_of(ds)
    out = run(profile([{"name": "DateOfLastCalibration", "increment-date": True}], date_increment=1), data)
    assert list(out.DateOfLastCalibration) == ["20240102", "20240202", "20240302"]
    prof = profile([{"name": "DateOfLastCalibration", "increment-date": True, "jitter-date": True,
                     "jitter-range": 100000}])
    offsets = set()
    for _ in range(3):
        values = list(run(prof, data).DateOfLastCalibration)
        offsets |= {(datetime.datetime.strptime(v, "%Y%m%d") - datetime.datetime.strptime(o, "%Y%m%d")).days
                    for v, o in zip(values, ["20240101", "20240201", "20240301"])}
    assert len(offsets) > 1


# --- patient age ------------------------------------------------------------------------------------


@pytest.mark.parametrize("birth, study, series, unit, expected", [
    ("20230115", "20230301", None, None, "045D"),
    ("20230115", "20230301", None, "D", "045D"),
    ("20230115", "20230301", None, "M", "002M"),
    ("20230115", "20230301", None, "Y", "000Y"),
    ("19800615", "20240614", None, "M", "528M"),
    ("19800615", "20240614", None, "D", "528M"),
    ("19800615", "20240614", None, None, "528M"),
    ("19800615", "20240614", None, "Y", "043Y"),
    ("19800615", "20240615", None, "Y", "044Y"),
    ("19000101", "20240101", None, None, "124Y"),
    ("20240110", "20240105", None, None, "-05D"),
    ("20230115", None, "20230301", None, "045D"),
    ("20230115", "notadate", "20230301", None, "OLD"),
    ("notadate", "20230301", None, None, "OLD"),
    ("20230115", None, None, None, "OLD"),
])
def test_patient_age_table(birth, study, series, unit, expected):
    ds = item(SOPClassUID="1.2.840.10008.5.1.4.1.1.7", SOPInstanceUID="1.2.3.4.5", PatientAge="OLD",
              PatientBirthDate=birth)
    if study is not None:
        ds.StudyDate = study
    if series is not None:
        ds.SeriesDate = series
    section = {"patient_age_from_birthdate": True}
    if unit:
        section["patient_age_units"] = unit
    assert run(profile([], **section), file_of(ds)).PatientAge == expected


# --- private-tag and undefined-field cleanup --------------------------------------------------------


def private_file():
    ds = base_dataset()
    ds.add_new(0x00090000, "UL", 40)  # a group length inside a private group
    ds.add_new(0x00090010, "LO", "LOCAL PRIVATE 1.0")
    ds.add_new(0x00090011, "LO", "OTHER")
    ds.add_new(0x000910EE, "LO", "kept")
    ds.add_new(0x00091020, "LO", "dropped")
    ds.add_new(0x000911EE, "LO", "other creator")
    for i in (0, 1):
        inner = ds.OtherPatientIDsSequence[i]
        inner.add_new(0x00090010, "LO", "LOCAL PRIVATE 1.0" if i == 1 else "SOMEBODY")
        inner.add_new(0x000910EE, "LO", f"nested {i}")
        inner.add_new(0x00091020, "LO", f"nested drop {i}")
    return file_of(ds)


def private_tags(ds):
    return sorted(int(t) for t in ds.keys() if t.group % 2)


@pytest.mark.parametrize("fields, top, nested1", [
    ([{"name": '(0009,"LOCAL PRIVATE 1.0",EE)', "keep": True}], [0x00090010, 0x000910EE], [0x00090010, 0x000910EE]),
    ([{"name": '(0009,"LOCAL PRIVATE 1.0",EE)', "remove": True}], [0x00090010], [0x00090010, 0x000910EE]),
    ([{"regex": "LOCAL", "keep": True}], [], []),
    ([{"name": 'OtherPatientIDsSequence.1.000910EE', "keep": True}], [], []),
    ([], [], []),
])
def test_remove_private_tags_keep_list(fields, top, nested1):
    ds = run(profile(fields, remove_private_tags=True), private_file())
    assert private_tags(ds) == top
    assert private_tags(ds.OtherPatientIDsSequence[1]) == nested1
    # The first item's creator is someone else: nothing of it is kept.
    assert private_tags(ds.OtherPatientIDsSequence[0]) == []
    assert ds.PatientID == "ID123" and len(ds.OtherPatientIDsSequence) == 3


def test_remove_private_tags_drops_group_length_and_other_blocks():
    data = raw_file(explicit(0x00080016, "UI", uid("1.2.840.10008.5.1.4.1.1.7")),
                    explicit(0x00090000, "UL", b"\x28\0\0\0"),
                    explicit(0x00090010, "LO", text("LOCAL PRIVATE 1.0")),
                    explicit(0x00090011, "LO", text("OTHER")),
                    explicit(0x00090100, "LO", text("below the blocks")),
                    explicit(0x000910EE, "LO", text("kept")),
                    explicit(0x000911EE, "LO", text("other block")),
                    explicit(0x00100010, "PN", text("Doe")))
    prof = profile([{"name": '(0009,"LOCAL PRIVATE 1.0",EE)'}], remove_private_tags=True)
    out, report = run_report(prof, data)
    assert private_tags(out) == [0x00090010, 0x000910EE]
    assert [e["path"] for e in report if e["action"] == "remove-private-tags"] == [
        "(0009,0000)", "(0009,0011)", "(0009,0100)", '(0009,"OTHER",EE)']


def test_remove_private_tags_records():
    _, report = run_report(profile([], remove_private_tags=True), private_file())
    # Walk order: group 0009 of the top level, then the sequence (0010,1002) with its items.
    assert [e["path"] for e in report] == [
        "(0009,0010)", "(0009,0011)", '(0009,"LOCAL PRIVATE 1.0",20)', '(0009,"LOCAL PRIVATE 1.0",EE)',
        '(0009,"OTHER",EE)',
        "OtherPatientIDsSequence.0.(0009,0010)", 'OtherPatientIDsSequence.0.(0009,"SOMEBODY",20)',
        'OtherPatientIDsSequence.0.(0009,"SOMEBODY",EE)',
        "OtherPatientIDsSequence.1.(0009,0010)", 'OtherPatientIDsSequence.1.(0009,"LOCAL PRIVATE 1.0",20)',
        'OtherPatientIDsSequence.1.(0009,"LOCAL PRIVATE 1.0",EE)',
    ]
    assert report[4]["value_before"] == "other creator"
    assert all(e["action"] == e["selector"] == "remove-private-tags" and e["value_after"] is None for e in report)


@pytest.mark.parametrize("fields, kept", [
    ([{"name": "PatientName"}], {"PatientName"}),
    ([{"name": "PatientName", "remove": True}], set()),
    ([{"name": "OtherPatientIDsSequence.1.PatientID", "hash": False}], {"OtherPatientIDsSequence"}),
    ([{"regex": "^Patient(ID|Name)$", "keep": True}], {"PatientID", "PatientName"}),
    ([{"name": "SOPInstanceUID", "hashuid": True}, {"name": "Rows"}], {"SOPInstanceUID", "Rows"}),
])
def test_remove_undefined_keeps_only_named_top_level_fields(fields, kept, data):
    ds = run(profile(fields, remove_undefined=True), data)
    assert {e.keyword for e in ds} == kept
    if kept == {"OtherPatientIDsSequence"}:
        assert [i.PatientID for i in ds.OtherPatientIDsSequence] == ["A1", "A2", "A3"]


@pytest.mark.parametrize("name, kept", [('(0009,"OTHER",EE)', False), ("000911EE", True)])
def test_remove_undefined_and_private_names(name, kept):
    ds = run(profile([{"name": name}], remove_undefined=True), private_file())
    assert (0x000911EE in ds) is kept
