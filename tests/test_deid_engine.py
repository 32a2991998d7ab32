"""De-identification runs through DeidProfile.deid_dcm: the pipeline's order, selector resolution and
dispatch, the file meta, and the change report."""
import io

import pydicom
import pytest
import yaml

from morva_file_rs.dcm import DeidProfile

from dcmbuild import bare, explicit, meta, PREAMBLE, text, uid
from deidkit import (base_dataset, file_of, hash16, item, profile, read, run, run_report, seq)


@pytest.fixture(scope="module")
def data():
    return file_of(base_dataset())


def private_dataset():
    """Group 0009 with two creators (blocks 10 and 11), a group length and elements in both blocks;
    the second OtherPatientIDsSequence item carries the same creator."""
    ds = base_dataset()
    ds.add_new(0x00090010, "LO", "LOCAL PRIVATE 1.0")
    ds.add_new(0x00090011, "LO", "OTHER CREATOR")
    ds.add_new(0x000910EE, "LO", "keep me")
    ds.add_new(0x00091020, "LO", "drop me")
    ds.add_new(0x00091120, "LO", "other block")
    inner = ds.OtherPatientIDsSequence[1]
    inner.add_new(0x00090010, "LO", "LOCAL PRIVATE 1.0")
    inner.add_new(0x000910EE, "LO", "nested keep")
    inner.add_new(0x00091020, "LO", "nested drop")
    return ds


def raw_group(ds, group):
    return sorted(int(t) for t in ds.keys() if t.group == group)


# --- the pipeline ----------------------------------------------------------------------------------


def test_without_dicom_section_input_comes_back_unread():
    prof = DeidProfile.from_yaml("version: 1\nname: x\n")
    for data in (b"not dicom at all", b"", file_of(base_dataset())):
        assert prof.deid_dcm(data) == data
        out, report = prof.deid_dcm_with_report(data)
        assert type(out) is bytes and out == data and report == []


@pytest.mark.parametrize("method", ["deid_dcm", "deid_dcm_with_report"])
@pytest.mark.parametrize("value", [bytearray(b"x" * 200), memoryview(b"x" * 200), "text", 0],
                         ids=["bytearray", "memoryview", "str", "int"])
def test_bytes_argument_must_be_bytes(method, value):
    prof = profile([{"name": "PatientName", "remove": True}])
    with pytest.raises(TypeError, match=r"^argument 'bytes': "):
        getattr(prof, method)(value)


def test_bytes_argument_by_keyword(data):
    prof = profile([{"name": "PatientName", "remove": True}])
    assert prof.deid_dcm(bytes=data) == prof.deid_dcm(data)
    assert prof.deid_dcm_with_report(bytes=data)[0] == prof.deid_dcm(data)
    with pytest.raises(TypeError):
        prof.deid_dcm()


def test_reader_errors_come_back_unchanged():
    prof = profile([{"name": "PatientName", "remove": True}])
    with pytest.raises(ValueError) as err:
        prof.deid_dcm(b"\x01\x02garbage that is not a data set")
    message = str(err.value)
    assert message.startswith(("File does not appear", "Failed to", "No elements found")), message


def test_bare_data_set_comes_out_as_part10_file():
    # At least 132 bytes: shorter input is refused before anything is read.
    data = bare(item(PatientName="Doe^Jane", PatientID="X", ImageComments="c" * 120))
    out = profile([{"name": "PatientID", "remove": True}]).deid_dcm(data)
    assert out[:128] == PREAMBLE and out[128:132] == b"DICM"
    ds = read(out)
    assert ds.PatientName == "Doe^Jane" and "PatientID" not in ds


def test_remove_undefined_without_fields_empties_the_data_set(data):
    ds = run(profile(remove_undefined=True), data)
    assert list(ds.keys()) == []
    assert ds.file_meta.MediaStorageSOPInstanceUID == "1.2.3.4.5"
    assert ds.file_meta.TransferSyntaxUID == pydicom.uid.ExplicitVRLittleEndian


def test_remove_private_tags_without_fields_reaches_every_depth():
    ds = run(profile(remove_private_tags=True), file_of(private_dataset()))
    assert raw_group(ds, 0x0009) == []
    assert raw_group(ds.OtherPatientIDsSequence[1], 0x0009) == []
    assert ds.OtherPatientIDsSequence[1].PatientID == "A2"


# Birth 19800615, study 20240301: over 999 days, so with no unit the age is in months.
@pytest.mark.parametrize("age_setting, expected", [(None, "043Y"), (False, "043Y"), (True, "525M")])
def test_patient_age_step_runs_only_when_asked(age_setting, expected, data):
    section = {} if age_setting is None else {"patient_age_from_birthdate": age_setting}
    assert run(profile([], **section), data).PatientAge == expected


def test_unparsable_selector_fails_before_any_change(data):
    prof = profile([{"name": "PatientName", "remove": True}, {"name": "patientname", "remove": True}])
    with pytest.raises(ValueError, match=r"^Invalid tag name: patientname$"):
        prof.deid_dcm(data)


# --- the file meta follows the data set -------------------------------------------------------------


def meta_bytes(data):
    """The meta group of a Part 10 file, as bytes."""
    length = int.from_bytes(data[140:144], "little")
    return data[132:144 + length]


def test_meta_follows_changed_sop_uids(data):
    prof = profile([{"name": "SOPInstanceUID", "hashuid": True}, {"name": "SOPClassUID", "replace-with": "1.2.3.9"}])
    ds = run(prof, data)
    assert ds.SOPInstanceUID == "1.2.3.4.184185.242108.138122.910713.747142.205198.5"
    assert ds.file_meta.MediaStorageSOPInstanceUID == ds.SOPInstanceUID
    assert ds.file_meta.MediaStorageSOPClassUID == "1.2.3.9"


def test_meta_kept_exactly_when_uids_untouched(data):
    out = profile([{"name": "PatientName", "replace-with": "ANON"}]).deid_dcm(data)
    assert meta_bytes(out) == meta_bytes(data)


def test_meta_follows_a_removed_instance_uid(data):
    # The original instance UID must not survive in the meta group of a de-identified file.
    ds = run(profile([{"name": "SOPInstanceUID", "remove": True}]), data)
    assert "SOPInstanceUID" not in ds
    assert ds.file_meta.get("MediaStorageSOPInstanceUID", "") in ("", None)


@pytest.mark.parametrize("length", [65534, 65535, 70000])
def test_meta_value_beyond_a_16_bit_length_is_refused(length, data):
    prof = profile([{"name": "SOPInstanceUID", "replace-with": "1" * length}])
    if length <= 65534:
        assert len(run(prof, data).file_meta.MediaStorageSOPInstanceUID) == length
        return
    with pytest.raises(ValueError) as err:
        prof.deid_dcm(data)
    assert str(err.value) == (f"Failed to write DICOM: file meta element (0002,0003) holds {length} bytes, "
                              "more than its 16-bit length can state")


def test_nested_sop_instance_uid_does_not_move_the_meta(data):
    ds = run(profile([{"name": "ReferencedStudySequence.0.ReferencedSOPInstanceUID", "hashuid": True}]), data)
    assert ds.file_meta.MediaStorageSOPInstanceUID == "1.2.3.4.5"


# --- selector resolution ----------------------------------------------------------------------------


def test_absent_top_level_name_changes_only_with_replace(data):
    prof = profile([{"name": "InstitutionName", "hash": True}, {"name": "ReferringPhysicianName", "remove": True},
                    {"name": "OperatorsName", "replace-with": "NOBODY"}])
    ds = run(prof, data)
    assert "InstitutionName" not in ds and "ReferringPhysicianName" not in ds
    assert ds.OperatorsName == "NOBODY"


@pytest.mark.parametrize("fields", [
    [{"name": "ReferencedImageSequence.0.ReferencedSOPInstanceUID", "hashuid": True}],
    [{"name": "ReferencedStudySequence", "remove": True},
     {"name": "ReferencedStudySequence.0.ReferencedSOPInstanceUID", "hashuid": True}],
])
def test_nested_path_in_absent_sequence_fails(fields, data):
    tag = "1140" if "Image" in fields[-1]["name"] else "1110"
    with pytest.raises(ValueError) as err:
        profile(fields).deid_dcm(data)
    assert str(err.value) == (f"Tag Tag(0x0008, 0x{tag}) not found: No such data element with tag (0008,{tag})")


def nested_names_dataset():
    ds = base_dataset()
    ds.OtherPatientIDsSequence[0].PatientName = "Inner^One"
    ds.ReferencedStudySequence[0].PatientName = "Inner^Two"
    return ds


@pytest.mark.parametrize("fields, recurse, changed", [
    # The recurse scan finds the top-level element again: it is still hashed once.
    ([{"name": "PatientName", "hash": True}], True, {"top", "inner0", "inner1"}),
    ([{"name": "(0010,0010)", "hash": True}], True, {"top"}),
    ([{"name": "00100010", "hash": True}], False, {"top"}),
    ([{"regex": "^PatientName$", "hash": True}], False, {"top"}),
    ([{"regex": "PatientName", "hash": True}], False, {"top", "inner0", "inner1"}),
    # Keyword and hexadecimal path both match: one element, one hash.
    ([{"regex": "^(PatientName|00100010)$", "hash": True}], False, {"top"}),
    ([{"name": "OtherPatientIDsSequence.*.PatientName", "hash": True}], False, {"inner0"}),
])
def test_each_selector_hashes_each_element_once(fields, recurse, changed):
    ds = run(profile(fields, recurse_sequence=recurse), file_of(nested_names_dataset()))
    got = {
        "top": ds.PatientName,
        "inner0": ds.OtherPatientIDsSequence[0].PatientName,
        "inner1": ds.ReferencedStudySequence[0].PatientName,
    }
    original = {"top": "Doe^John", "inner0": "Inner^One", "inner1": "Inner^Two"}
    for key, value in got.items():
        assert value == (hash16(original[key]) if key in changed else original[key]), key


def test_recurse_suffix_also_selects_longer_keywords(data):
    # SOPInstanceUID also ends ReferencedSOPInstanceUID: the scan is a plain suffix test.
    ds = run(profile([{"name": "SOPInstanceUID", "hash": True}], recurse_sequence=True), data)
    assert ds.ReferencedStudySequence[0].ReferencedSOPInstanceUID != "1.2.840.99.7.7.7"


def test_recurse_private_form_selects_only_the_top_level():
    ds = private_dataset()
    ds.OtherPatientIDsSequence[1][0x000910EE].value = "nested"
    out = run(profile([{"name": '(0009,"LOCAL PRIVATE 1.0",EE)', "replace-with": "X"}], recurse_sequence=True),
              file_of(ds))
    assert out[0x000910EE].value == "X"
    assert out.OtherPatientIDsSequence[1][0x000910EE].value == "nested"


def test_regex_date_selects_dates_at_every_depth():
    ds = base_dataset()
    ds.OtherPatientIDsSequence[2].PatientBirthDate = "20000101"
    out = run(profile([{"regex": "Date", "increment-date": True}], date_increment=1), file_of(ds))
    assert (out.StudyDate, out.SeriesDate, out.PatientBirthDate) == ("20240302", "20240303", "19800616")
    assert out.OtherPatientIDsSequence[2].PatientBirthDate == "20000102"


@pytest.mark.parametrize("fields, recurse, message", [
    ([{"regex": "Name", "remove": True}], True,
     "Sequence recursion is not supported when an explicit regex is specified."),
    ([{"name": "OtherPatientIDsSequence.0.PatientID", "remove": True}], True,
     "Sequence recursion not supported for pre-nested fields"),
    ([{"regex": "(", "remove": True}], False, "Invalid regex '(': "),
    ([{"name": "0.PatientID", "remove": True}], False, "Path must start with a tag"),
    ([{"name": "*.PatientID", "remove": True}], False, "Path must start with a tag"),
    ([{"name": "OtherPatientIDsSequence..PatientID", "remove": True}], False, "Invalid tag name: "),
    ([{"name": "0x", "remove": True}], False, "Invalid hex tag 0x: cannot parse integer from empty string"),
])
def test_resolution_and_walk_errors(fields, recurse, message, data):
    with pytest.raises(ValueError) as err:
        profile(fields, recurse_sequence=recurse).deid_dcm(data)
    if message.endswith(": ") and not message.startswith("Invalid tag"):
        assert str(err.value).startswith(message)
    else:
        assert str(err.value) == message


def test_expected_sequence_index_messages():
    ds = base_dataset()
    ds.OtherPatientIDsSequence[0].ReferencedStudySequence = seq(item(PatientID="deep"))
    data = file_of(ds)
    with pytest.raises(ValueError, match=r"^Expected sequence index but found tag$"):
        profile([{"name": "OtherPatientIDsSequence.0.ReferencedStudySequence.PatientID", "remove": True}]
                ).deid_dcm(data)


def test_tuple_in_nested_name_is_rewritten_to_its_first_tag():
    ds = base_dataset()
    ds.ReferencedSOPInstanceUID = "1.2.840.99.5.5.5"
    out = run(profile([{"name": "ReferencedStudySequence.0.(0008,1155)", "replace-with": "1.9"}]), file_of(ds))
    assert out.ReferencedSOPInstanceUID == "1.9"
    assert out.ReferencedStudySequence[0].ReferencedSOPInstanceUID == "1.2.840.99.7.7.7"


def test_index_and_wildcard_steps():
    ds = base_dataset()
    ds.ReferencedImageSequence = seq()
    data = file_of(ds)
    out = run(profile([{"name": "ReferencedImageSequence.0.ReferencedSOPInstanceUID", "replace-with": "1.2"},
                       {"name": "OtherPatientIDsSequence.*.PatientID", "replace-with": "P"},
                       {"name": "OtherPatientIDsSequence.7.PatientID", "replace-with": "Q"}]), data)
    assert len(out.ReferencedImageSequence) == 0
    assert [i.PatientID for i in out.OtherPatientIDsSequence] == ["P", "P", "P"]


def test_touched_sequence_is_written_with_undefined_length(data):
    out = run(profile([{"name": "OtherPatientIDsSequence.1.PatientID", "remove": True}]), data)
    assert out["OtherPatientIDsSequence"].is_undefined_length
    assert [getattr(i, "PatientID", None) for i in out.OtherPatientIDsSequence] == ["A1", None, "A3"]


def test_keep_entry_is_never_applied(data):
    ds = run(profile([{"name": "PatientID", "keep": True}, {"name": "PatientID", "remove": True}]), data)
    assert "PatientID" not in ds


@pytest.mark.parametrize("fields, expected", [
    ([{"name": "PatientID", "replace-with": "NEW"}, {"name": "PatientID", "hash": True}], hash16("NEW")),
    ([{"name": "PatientID", "hash": True}, {"name": "PatientID", "replace-with": "NEW"}], "NEW"),
    ([{"name": "PatientID", "hash": True}, {"regex": "^PatientID$", "hash": True}], hash16(hash16("ID123"))),
])
def test_entries_apply_in_profile_order(fields, expected, data):
    prof = profile(fields)
    assert run(prof, data).PatientID == expected
    assert prof.deid_dcm(data) == prof.deid_dcm(data)


# --- dispatch messages ------------------------------------------------------------------------------


@pytest.mark.parametrize("fields, message", [
    ([{"name": "PatientBirthDate", "replace-with": "20240230"}],
     "Failed to apply replace-with action: (0010,0030): 20240230 cannot be parsed as DA"),
    ([{"name": "PatientBirthDate", "hash": True}],
     f"Failed to apply hash action: (0010,0030): {hash16('19800615')} cannot be parsed as DA"),
    ([{"name": "StudyInstanceUID", "hashuid": True}], None),
    ([{"name": "PatientName", "jitter": True}],
     "Failed to apply jitter action: (0010,0010): Unsupported value type for jittering"),
    ([{"name": "PatientName", "increment-date": True}],
     "Failed to apply increment-date action: (0010,0010): Unable to parse date field with format %Y%m%d: "),
    ([{"name": "SOPClassUID", "hashuid": True}], None),
    ([{"name": "(0008,0020)", "increment-date": True, "datetime-min": "2020-01-01"}],
     "Failed to parse datetime-min: datetime-min/datetime-max must be in either yyyymmdd or "
     "[+-]<amount><unit> format. Value 2020-01-01 is unable to be parsed."),
])
def test_dispatch_messages(fields, message, data):
    prof = profile(fields)
    if message is None:
        prof.deid_dcm(data)
        return
    with pytest.raises(ValueError) as err:
        prof.deid_dcm(data)
    if message.endswith(": "):
        assert str(err.value).startswith(message), str(err.value)
    else:
        assert str(err.value) == message


@pytest.mark.parametrize("action, verb", [
    ({"hash": True}, "hash"), ({"hashuid": True}, "hashuid"), ({"increment-date": True}, "increment-date"),
    ({"increment-datetime": True}, "increment-datetime"), ({"jitter": True}, "jitter"),
])
def test_sequence_selected_by_a_value_action_fails_naming_the_tag(action, verb, data):
    with pytest.raises(ValueError) as err:
        profile([{"name": "OtherPatientIDsSequence", **action}]).deid_dcm(data)
    message = str(err.value)
    assert message.startswith(f"Failed to apply {verb} action: (0010,1002): "), message
    assert "Unsupported(" not in message


def test_empty_sequence_selected_by_hash_fails_too():
    ds = base_dataset()
    ds.ReferencedImageSequence = seq()
    with pytest.raises(ValueError, match=r"^Failed to apply hash action: \(0008,1140\): "):
        profile([{"name": "ReferencedImageSequence", "hash": True}]).deid_dcm(file_of(ds))


def test_failed_run_leaves_profile_usable(data):
    prof = profile([{"name": "PatientBirthDate", "replace-with": "x"}])
    for _ in range(2):
        with pytest.raises(ValueError):
            prof.deid_dcm(data)
    assert profile([]).deid_dcm(data)


# --- the change report ------------------------------------------------------------------------------


def test_report_shape_and_absent_values(data):
    _, report = run_report(profile([{"name": "InstitutionName", "remove": True},
                                    {"name": "PatientName", "replace-with": "ANON"},
                                    {"name": "OperatorsName", "replace-with": "OP"}]), data)
    assert [list(e) for e in report] == [["path", "action", "selector", "value_before", "value_after"]] * 3
    assert report[0] == {"path": "InstitutionName", "action": "remove", "selector": "InstitutionName",
                         "value_before": None, "value_after": None}
    assert report[1] == {"path": "PatientName", "action": "replace-with", "selector": "PatientName",
                         "value_before": "Doe^John", "value_after": "ANON"}
    assert report[2]["value_before"] is None and report[2]["value_after"] == "OP"


def test_report_names_and_selectors(data):
    _, report = run_report(profile([{"name": "00100020", "hashuid": False},
                                    {"regex": ".*Date", "remove": False},
                                    {"name": "StudyInstanceUID", "hashuid": True}]), data)
    assert report[0]["path"] == "PatientID" and report[0]["action"] == "hash-uid"
    assert report[0]["value_before"] == report[0]["value_after"] == "ID123"
    dates = [e for e in report if e["selector"] == "/.*Date/"]
    assert {e["path"] for e in dates} == {"StudyDate", "SeriesDate", "PatientBirthDate"}
    assert all(e["action"] == "remove" and e["value_before"] == e["value_after"] for e in dates)
    assert report[-1]["action"] == "hash-uid" and report[-1]["value_after"] != "1.2.840.99.1.2.3"


def test_report_order_cleanups_keep_and_actions():
    prof = profile([{"name": "PatientID", "keep": True},
                    {"name": "PatientID", "replace-with": "NEW"},
                    {"name": '(0009,"LOCAL PRIVATE 1.0",EE)'},
                    {"name": "PatientName"}],
                   remove_private_tags=True, remove_undefined=True)
    _, report = run_report(prof, file_of(private_dataset()))
    actions = [e["action"] for e in report]
    first_other = next(i for i, a in enumerate(actions) if a != "remove-private-tags")
    assert set(actions[:first_other]) == {"remove-private-tags"}
    assert all(e["selector"] == "remove-private-tags" and e["value_after"] is None for e in report[:first_other])
    private_paths = [e["path"] for e in report[:first_other]]
    assert "(0009,0011)" in private_paths and '(0009,"LOCAL PRIVATE 1.0",20)' in private_paths
    assert 'OtherPatientIDsSequence.1.(0009,"LOCAL PRIVATE 1.0",20)' in private_paths
    # Keep: values read before the replace-with of the next entry.
    rest = report[first_other:]
    assert rest[0] == {"path": "PatientID", "action": "keep", "selector": "PatientID",
                       "value_before": "ID123", "value_after": "ID123"}
    assert rest[1]["action"] == "allowlist" and rest[1]["path"] == '(0009,"LOCAL PRIVATE 1.0",EE)'
    assert rest[2]["action"] == "allowlist" and rest[2]["value_before"] == "Doe^John"
    assert rest[3]["action"] == "replace-with" and rest[3]["value_after"] == "NEW"
    undefined = rest[4:]
    assert undefined and all(e["action"] == e["selector"] == "remove-undefined" for e in undefined)
    assert [e["path"] for e in undefined][:2] == ["SOPClassUID", "SOPInstanceUID"]


def test_report_wildcard_gives_one_entry_per_item(data):
    _, report = run_report(profile([{"name": "OtherPatientIDsSequence.*.PatientID", "replace-with": "P"}]), data)
    assert [(e["path"], e["value_before"], e["value_after"]) for e in report] == [
        ("OtherPatientIDsSequence.*.PatientID", "A1", "P"),
        ("OtherPatientIDsSequence.*.PatientID", "A2", "P"),
        ("OtherPatientIDsSequence.*.PatientID", "A3", "P"),
    ]


def test_report_path_found_twice_is_reported_once(data):
    _, report = run_report(profile([{"name": "PatientID", "hash": True}], recurse_sequence=True), data)
    top = [e for e in report if e["path"] == "PatientID"]
    assert len(top) == 1 and top[0]["value_after"] == hash16("ID123")
    # The suffix scan also finds IssuerOfPatientID; each nested element once.
    nested = [e["path"] for e in report if e["path"] != "PatientID"]
    assert sorted(nested) == sorted(f"OtherPatientIDsSequence.{i}.{k}" for i in range(3)
                                    for k in ("PatientID", "IssuerOfPatientID"))


def test_report_matches_the_plain_run(data):
    prof = profile([{"name": "PatientName", "hash": True}, {"name": "StudyDate", "increment-date": True},
                    {"regex": "UID$", "hashuid": True}], date_increment=3, remove_private_tags=True)
    out, _ = prof.deid_dcm_with_report(data)
    assert out == prof.deid_dcm(data)


# --- numbers that are not finite --------------------------------------------------------------------


@pytest.mark.parametrize("section, entry, key", [
    ("  date-increment: .nan\n", "", "dicom.date-increment"),
    ("  jitter-range: .inf\n", "", "dicom.jitter-range"),
    ("  jitter-range: -.inf\n", "", "dicom.jitter-range"),
    ("", "      increment-date: true\n      date-increment-override: .nan\n", "date-increment-override"),
    ("", "      increment-datetime: true\n      jitter-range: .inf\n", "jitter-range"),
    ("", "      jitter: true\n      jitter-min: .nan\n", "jitter-min"),
    ("", "      jitter: true\n      jitter-max: -.inf\n", "jitter-max"),
    ("", "      jitter: true\n      jitter-range: .NaN\n", "jitter-range"),
])
def test_numbers_that_are_not_finite_fail_to_load(section, entry, key):
    text = f"version: 1\ndicom:\n{section}  fields:\n    - name: StudyDate\n{entry}"
    with pytest.raises(ValueError) as err:
        DeidProfile.from_yaml(text)
    message = str(err.value)
    assert message.startswith("YAML parse error: ") and key in message and "expected a finite number" in message
    assert DeidProfile.validate_yaml(text) == {"warnings": [], "errors": [message]}


def test_wildcards_at_two_depths():
    ds = base_dataset()
    ds.OtherPatientIDsSequence[0].ReferencedStudySequence = seq(item(PatientID="d1"), item(PatientID="d2"))
    ds.OtherPatientIDsSequence[2].ReferencedStudySequence = seq(item(PatientID="d3"))
    name = "OtherPatientIDsSequence.*.ReferencedStudySequence.*.PatientID"
    out, report = run_report(profile([{"name": name, "replace-with": "Z"}]), file_of(ds))
    assert [[i.PatientID for i in it.get("ReferencedStudySequence", [])] for it in out.OtherPatientIDsSequence] == [
        ["Z", "Z"], [], ["Z"]]
    assert [i.PatientID for i in out.OtherPatientIDsSequence] == ["A1", "A2", "A3"]
    assert out.OtherPatientIDsSequence[0]["ReferencedStudySequence"].is_undefined_length
    # One entry per item of the outer sequence; a wildcard path reads as no value.
    assert [(e["path"], e["value_before"], e["value_after"]) for e in report] == [(name, None, None)] * 3


def test_one_profile_serves_many_threads():
    from concurrent.futures import ThreadPoolExecutor

    prof = profile([{"name": "PatientName", "hash": True}, {"regex": "UID$", "hashuid": True},
                    {"name": "StudyDate", "increment-date": True}, {"name": "PatientWeight", "jitter": True}],
                   date_increment=-2, salt="s", remove_private_tags=True)
    inputs = []
    for i in range(24):
        ds = base_dataset()
        ds.PatientName = f"Patient^{i}"
        ds.SOPInstanceUID = f"1.2.3.4.{i}"
        inputs.append(file_of(ds))
    expected = [run(prof, d) for d in inputs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda d: run(prof, d), inputs * 3))
    for got, want in zip(results, expected * 3):
        assert (got.PatientName, got.SOPInstanceUID, got.StudyDate) == (want.PatientName, want.SOPInstanceUID,
                                                                        want.StudyDate)
        assert got.PatientWeight != 70.5
