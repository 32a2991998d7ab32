"""The command line: validate, deid and headers, run in a child process and in-process, on small
built files and on pydicom's bundled ones."""
import io
import json
import math
import os
import pathlib
import signal
import tomllib

import pydicom
import pytest
import yaml

from morva_file_rs import cli, dcm

from dcmbuild import dataset, part10
from treekit import (DETERMINISTIC, ROOT_PYPROJECT, TTY, bundled_tree, run_inprocess, run_module,
                     tree_files)


def profile_text(**section):
    """A version 1 profile whose dicom section holds `section` ("_" in keys written "-")."""
    dicom = {key.replace("_", "-"): value for key, value in section.items()}
    return yaml.safe_dump({"version": 1, "dicom": dicom}, sort_keys=False)


def write_profile(tmp_path, text, name="profile.yaml"):
    path = tmp_path / name
    path.write_text(text)
    return path


def instance(patient_id="PID-1", sop="1.2.3.4.5", **more):
    return part10(dataset(PatientName="Doe^John", PatientID=patient_id, SOPInstanceUID=sop,
                          SOPClassUID="1.2.840.10008.5.1.4.1.1.7", StudyDate="20240301", **more))


def make_tree(root, files):
    """Writes {relative path: bytes} below `root`."""
    for rel, data in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return root


SIMPLE = profile_text(fields=[{"name": "PatientName", "replace-with": "ANON"}, {"name": "PatientID", "hash": True}])


def failed_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("failed: ")]


# --- deid over pydicom's bundled files ---------------------------------------------------------


def test_bundled_tree_outputs_equal_deid_dcm_under_the_renamed_names(tmp_path):
    src = bundled_tree(tmp_path / "in")
    prof = write_profile(tmp_path, DETERMINISTIC)
    res = run_module("deid", "--profile", prof, src, tmp_path / "out", "--workers", "3")

    ctx = dcm.Context().deid_profile(DETERMINISTIC)
    profile = dcm.DeidProfile.from_yaml(DETERMINISTIC)
    expected, claimed, failures = {}, set(), set()
    for rel, data in tree_files(src).items():
        if not rel.endswith(".dcm"):
            continue  # outside the file filter
        try:
            out = profile.deid_dcm(data)
            new = ctx.rename_file(os.path.basename(rel), out) or os.path.basename(rel)
        except ValueError:
            failures.add(rel)
            continue
        target = f"{os.path.dirname(rel)}/{new}"
        if target in claimed:  # the first input in walk order keeps the name
            failures.add(rel)
            continue
        claimed.add(target)
        expected[target] = out
    assert failures and expected  # the tree has both kinds
    assert tree_files(tmp_path / "out") == expected
    listed = {os.path.relpath(line[len("failed: "):].split(": ")[0], src) for line in failed_lines(res.stderr)}
    assert listed == failures
    assert res.returncode == cli.EXIT_FAILED
    assert f"{len(expected)} written, {len(failures)} failed" in res.stderr
    assert "1 outside the file filter" in res.stderr
    assert res.stdout == ""


def test_report_lines_match_deid_dcm_with_report(tmp_path):
    src = bundled_tree(tmp_path / "in")
    prof = write_profile(tmp_path, DETERMINISTIC)
    report = tmp_path / "report.jsonl"
    res = run_inprocess("deid", "--profile", prof, src, tmp_path / "out", "--report", report, "--workers", "2")
    assert res.returncode == cli.EXIT_FAILED
    profile = dcm.DeidProfile.from_yaml(DETERMINISTIC)
    lines = [json.loads(line) for line in report.read_text().splitlines()]
    inputs = [os.path.relpath(rec["input"], src) for rec in lines]
    assert inputs == sorted(rel for rel in tree_files(src) if rel.endswith(".dcm"))  # one line per admitted file
    for rec in lines:
        if rec["status"] == "ok":
            out, entries = profile.deid_dcm_with_report(pathlib.Path(rec["input"]).read_bytes())
            assert rec["entries"] == entries
            assert pathlib.Path(rec["output"]).read_bytes() == out
        else:
            assert rec["status"] == "failed" and rec["output"] is None and rec["error"]
    assert sum(rec["status"] == "ok" for rec in lines) == len(tree_files(tmp_path / "out"))


# --- deid on small built trees -----------------------------------------------------------------


def test_filter_renaming_and_directories(tmp_path):
    text = profile_text(
        fields=[{"name": "PatientID", "hash": True}],
        file_filter=["*.dcm"],
        filenames=[{"input-regex": r"^(?P<series>\d+)_(?P<n>\d+)\.dcm$", "output": "{series}_{n}_{PatientID}.dcm"}])
    src = make_tree(tmp_path / "in", {
        "s1/1_2.dcm": instance("SECRET-A"),
        "s1/keep.dcm": instance("SECRET-B"),
        "s1/notes.txt": b"some text",
        "s1/deeper/3_4.dcm": instance("SECRET-C"),
        "top.DCM": instance("SECRET-D"),  # the filter's glob is case-sensitive
    })
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, text), src, tmp_path / "out")
    assert res.returncode == 0, res.stderr
    out = tree_files(tmp_path / "out")

    def hashed(rel):  # the name carries the de-identified PatientID, never the original one
        return pydicom.dcmread(io.BytesIO(out[rel])).PatientID

    names = sorted(out)
    assert len(names) == 3
    renamed = [n for n in names if n.startswith("s1/1_2_")]
    deeper = [n for n in names if n.startswith("s1/deeper/3_4_")]
    assert renamed == [f"s1/1_2_{hashed(renamed[0])}.dcm"] and "SECRET" not in renamed[0]
    assert deeper == [f"s1/deeper/3_4_{hashed(deeper[0])}.dcm"]
    assert "s1/keep.dcm" in out
    profile = dcm.DeidProfile.from_yaml(text)
    assert out["s1/keep.dcm"] == profile.deid_dcm(instance("SECRET-B"))
    assert "2 outside the file filter" in res.stderr


def test_two_inputs_with_one_output_name_the_later_fails(tmp_path):
    text = profile_text(fields=[{"name": "PatientName", "replace-with": "ANON"}],
                        filenames=[{"input-regex": ".*", "output": "{PatientID}.dcm"}])
    first, second = instance("SAME", sop="1.2.3.1"), instance("SAME", sop="1.2.3.2")
    src = make_tree(tmp_path / "in", {"a/1.dcm": first, "a/2.dcm": second, "a/3.dcm": instance("OTHER")})
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, text), src, tmp_path / "out", "--workers", "4")
    profile = dcm.DeidProfile.from_yaml(text)
    assert tree_files(tmp_path / "out") == {"a/SAME.dcm": profile.deid_dcm(first),
                                            "a/OTHER.dcm": profile.deid_dcm(instance("OTHER"))}
    [line] = failed_lines(res.stderr)
    assert line.startswith(f"failed: {src / 'a/2.dcm'}: ") and "already the output of a/1.dcm" in line
    assert res.returncode == cli.EXIT_FAILED


def test_existing_outputs_are_kept_unless_overwrite(tmp_path):
    src = make_tree(tmp_path / "in", {"x.dcm": instance("P1"), "y.dcm": instance("P2")})
    out = make_tree(tmp_path / "out", {"x.dcm": b"precious"})
    prof = write_profile(tmp_path, SIMPLE)
    profile = dcm.DeidProfile.from_yaml(SIMPLE)

    res = run_inprocess("deid", "--profile", prof, src, out)
    assert res.returncode == cli.EXIT_FAILED
    assert tree_files(out) == {"x.dcm": b"precious", "y.dcm": profile.deid_dcm(instance("P2"))}
    [line] = failed_lines(res.stderr)
    assert "x.dcm exists (--overwrite replaces it)" in line

    (out / "y.dcm").write_bytes(b"old")
    res = run_inprocess("deid", "--profile", prof, src, out, "--overwrite")
    assert res.returncode == 0, res.stderr
    assert tree_files(out) == {"x.dcm": profile.deid_dcm(instance("P1")), "y.dcm": profile.deid_dcm(instance("P2"))}


def test_existing_report_is_refused_without_overwrite(tmp_path):
    src = make_tree(tmp_path / "in", {"x.dcm": instance()})
    report = tmp_path / "r.jsonl"
    report.write_text("keep me\n")
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, SIMPLE), src, tmp_path / "out",
                        "--report", report)
    assert res.returncode == cli.EXIT_USAGE and "exists" in res.stderr
    assert report.read_text() == "keep me\n" and not (tmp_path / "out").exists()


@pytest.mark.parametrize("where", ["same", "inside", "link-to-inside", "dot-dot"])
def test_refuses_an_output_directory_inside_the_input(tmp_path, where):
    src = make_tree(tmp_path / "in", {"sub/x.dcm": instance()})
    before = tree_files(src)
    out = {"same": src, "inside": src / "sub" / "out", "dot-dot": tmp_path / "elsewhere" / ".." / "in" / "o",
           "link-to-inside": tmp_path / "link"}[where]
    if where == "link-to-inside":
        out.symlink_to(src / "sub")
    res = run_module("deid", "--profile", write_profile(tmp_path, SIMPLE), src, out)
    assert res.returncode == cli.EXIT_USAGE
    assert "must not be the input directory or lie inside it" in res.stderr
    assert tree_files(src) == before and sorted(os.listdir(src)) == ["sub"]


def test_a_link_inside_the_output_never_leads_into_the_input(tmp_path):
    src = make_tree(tmp_path / "in", {"a/x.dcm": instance(), "b/y.dcm": instance("P2")})
    out = tmp_path / "out"
    out.mkdir()
    (out / "a").symlink_to(src / "a")
    before = tree_files(src)
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, SIMPLE), src, out)
    assert tree_files(src) == before
    [line] = failed_lines(res.stderr)
    assert "a/x.dcm" in line and "lies inside the input directory" in line
    assert sorted(tree_files(out / "b")) == ["y.dcm"]
    assert res.returncode == cli.EXIT_FAILED


@pytest.mark.filterwarnings("ignore:Invalid value for VR DA")  # pydicom, writing the bad date on purpose
def test_failures_are_listed_and_non_dicom_files_skipped(tmp_path):
    text = profile_text(date_increment=1, date_format="%Y%m%d",
                        fields=[{"name": "StudyDate", "increment-date": True}],
                        filenames=[{"input-regex": "^renamed", "output": "sub/{PatientID}"}])
    good = instance()
    files = {
        "good.dcm": good,
        "bad-date.dcm": part10(dataset(PatientID="P", StudyDate="notadate")),  # the engine refuses it
        "damaged": b"\0" * 128 + b"DICM" + b"\xff" * 10,  # Part 10 marker: damaged DICOM, a failure
        "empty.dcm": b"",  # a DICOM-like name: a failure
        "renamed.dcm": instance(),  # the rule's name is not a plain file name
        "notes.txt": b"plain text, not an image\n",  # not DICOM: skipped
        "photo.jpg": b"\xff\xd8\xff\xe0" + b"\0" * 300,
    }
    src = make_tree(tmp_path / "in", files)
    os.symlink(tmp_path / "nowhere", src / "dangling.dcm")
    report = tmp_path / "r.jsonl"
    res = run_module("deid", "--profile", write_profile(tmp_path, text), src, tmp_path / "out", "--report", report)
    assert res.returncode == cli.EXIT_FAILED
    listed = {line.split(": ")[1]: line for line in failed_lines(res.stderr)}
    assert sorted(os.path.basename(p) for p in listed) == ["bad-date.dcm", "damaged", "dangling.dcm", "empty.dcm",
                                                           "renamed.dcm"]
    assert "increment-date" in listed[str(src / "bad-date.dcm")]
    assert "No such file or directory" in listed[str(src / "dangling.dcm")]
    assert "not a plain file name" in listed[str(src / "renamed.dcm")]
    assert tree_files(tmp_path / "out") == {"good.dcm": dcm.DeidProfile.from_yaml(text).deid_dcm(good)}
    assert "1 written, 5 failed, 2 not DICOM (skipped), 0 outside the file filter" in res.stderr
    status = {os.path.basename(json.loads(line)["input"]): json.loads(line)["status"]
              for line in report.read_text().splitlines()}
    assert status == {"bad-date.dcm": "failed", "damaged": "failed", "dangling.dcm": "failed", "empty.dcm": "failed",
                      "good.dcm": "ok", "notes.txt": "not-dicom", "photo.jpg": "not-dicom", "renamed.dcm": "failed"}


def test_only_non_dicom_files_skipped_is_success(tmp_path):
    src = make_tree(tmp_path / "in", {"x.dcm": instance(), "DICOMDIR.txt": b"index"})
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, SIMPLE), src, tmp_path / "out")
    assert res.returncode == 0 and "1 written, 0 failed, 1 not DICOM" in res.stderr


def test_a_name_that_is_not_utf8_keeps_its_bytes(tmp_path):
    text = profile_text(file_filter=["*.dcm"], fields=[{"name": "PatientName", "replace-with": "ANON"}])
    src = tmp_path / "in"
    src.mkdir()
    name = b"caf\xe9.dcm"
    with open(os.path.join(os.fsencode(src), name), "wb") as f:
        f.write(instance())
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, text), src, tmp_path / "out")
    assert res.returncode == 0, res.stderr
    assert os.listdir(os.fsencode(tmp_path / "out")) == [name]
    with open(os.path.join(os.fsencode(tmp_path / "out"), name), "rb") as f:
        assert f.read() == dcm.DeidProfile.from_yaml(text).deid_dcm(instance())


def test_profile_with_errors_is_refused_before_any_output(tmp_path):
    src = make_tree(tmp_path / "in", {"x.dcm": instance()})
    text = "version: 1\ndicom:\n  fields:\n    - regex: '('\n"
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, text), src, tmp_path / "out")
    assert res.returncode == cli.EXIT_USAGE
    assert "profile.yaml:4:14: error: dicom.fields[0]: invalid regex" in res.stderr
    assert not (tmp_path / "out").exists()


def ctrl_c():
    raise KeyboardInterrupt


def terminate():  # `kill`: the handler the command installs turns it into the same clean stop
    os.kill(os.getpid(), signal.SIGTERM)


@pytest.mark.parametrize("interrupt", [ctrl_c, terminate])
def test_interrupted_run_leaves_only_complete_outputs(tmp_path, monkeypatch, interrupt):
    files = {f"{i:02}.dcm": instance(f"P{i}") for i in range(12)}
    src = make_tree(tmp_path / "in", files)
    real = cli.put_in_place
    calls = []

    def interrupt_on_third(temp, final, overwrite):
        calls.append(final)
        if len(calls) == 3:
            interrupt()
        real(temp, final, overwrite)

    monkeypatch.setattr(cli, "put_in_place", interrupt_on_third)
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, SIMPLE), src, tmp_path / "out",
                        "--workers", "3")
    assert res.returncode == cli.EXIT_INTERRUPTED and "interrupted" in res.stderr
    profile = dcm.DeidProfile.from_yaml(SIMPLE)
    # The two outputs placed before the interruption, complete; no temporary file anywhere.
    assert tree_files(tmp_path / "out") == {rel: profile.deid_dcm(files[rel]) for rel in ("00.dcm", "01.dcm")}


def test_a_failed_write_leaves_no_temporary_file(tmp_path):
    with pytest.raises(TypeError):
        cli.write_temp(str(tmp_path), object())
    assert os.listdir(tmp_path) == []


def test_progress_bar_on_a_terminal_and_plain_lines_otherwise(tmp_path):
    src = make_tree(tmp_path / "in", {"a.dcm": instance(), "b.dcm": b"\0" * 128 + b"DICM\xff"})
    prof = write_profile(tmp_path, SIMPLE)
    tty = TTY()
    res = run_inprocess("deid", "--profile", prof, src, tmp_path / "out1", err=tty)
    assert res.returncode == cli.EXIT_FAILED
    assert "MB/s, 1 failed" in res.stderr and "2/2" in res.stderr and "file/s" in res.stderr
    res = run_inprocess("deid", "--profile", prof, src, tmp_path / "out2")
    assert "\r" not in res.stderr and "MB/s, 1 failed" not in res.stderr
    lines = res.stderr.splitlines()
    assert len(lines) == 2 and lines[0].startswith(f"failed: {src / 'b.dcm'}: ") and lines[1].startswith("1 written")


def test_workers_must_be_positive(tmp_path):
    res = run_inprocess("deid", "--profile", write_profile(tmp_path, SIMPLE), tmp_path, tmp_path / "o",
                        "--workers", "0")
    assert res.returncode == cli.EXIT_USAGE and "--workers" in res.stderr


# --- validate ----------------------------------------------------------------------------------

CLEAN = "version: 1\ndicom:\n  fields:\n    - name: PatientName\n      remove: true\n"
WARNS = "version: 1\nproject: other-tool\n"
ERRS = ("version: 1\n"
        "dicom:\n"
        "  fields:\n"
        "    - name: PatientName\n"
        "    - regex: '('\n"
        "    - name: NotAKeyword.x\n"
        "  filenames:\n"
        "    - {input-regex: '(', output: x}\n"
        "  file-filter: ['*.dcm', '[']\n"
        "  jiter-unit: days\n"
        "  secret-key: k\n"
        "another: 1\n")


@pytest.mark.parametrize("text, strict, status", [
    (CLEAN, False, 0), (CLEAN, True, 0),
    (WARNS, False, 0), (WARNS, True, 1),
    (ERRS, False, 1), ("version: 1\ndicom: [\n", False, 1), ("version: 7\n", False, 1),
])
def test_validate_exit_status(tmp_path, text, strict, status):
    res = run_inprocess("validate", *(["--strict"] if strict else []), write_profile(tmp_path, text))
    assert res.returncode == status


def test_validate_places_each_message_at_line_and_column(tmp_path):
    path = write_profile(tmp_path, ERRS)
    report = dcm.DeidProfile.validate_yaml(ERRS)
    res = run_module("validate", path)
    at = {line.split(": ", 2)[2]: line.split(": ")[0] for line in res.stdout.splitlines()[:-1]}
    where = {  # message start -> line:column of the place it names
        "dicom.fields[1]: invalid regex": "5:14",
        "dicom.fields[2]: unresolvable field name": "6:13",
        "dicom.filenames[0]: invalid input-regex": "8:21",
        "dicom.file-filter[1]": "9:26",
        "dicom.jiter-unit": "10:3",
        "dicom.secret-key": "11:3",
        "another": "12:1",
    }
    assert sorted(at) == sorted(report["errors"] + report["warnings"])
    for message, place in at.items():
        [expected] = [v for k, v in where.items() if message.startswith(k)]
        assert place == f"{path}:{expected}", message
    kinds = [line.split(": ")[1] for line in res.stdout.splitlines()[:-1]]
    assert kinds == ["error"] * len(report["errors"]) + ["warning"] * len(report["warnings"])
    assert res.stdout.splitlines()[-1] == f"{path}: 5 errors, 2 warnings"
    assert res.returncode == 1


@pytest.mark.parametrize("text, place", [
    ("version: 1\ndicom: [\n", "3:1"),  # the reader's own position
    ("version: 7\n", "1:10"),  # the version's value
    ("version: 1\n'a: b': 1\n", "2:1"),  # a key holding ": "
])
def test_validate_places_load_errors_and_odd_keys(tmp_path, text, place):
    path = write_profile(tmp_path, text)
    res = run_inprocess("validate", path)
    assert res.stdout.splitlines()[0].startswith(f"{path}:{place}: ")


@pytest.mark.parametrize("make, reason", [
    (lambda p: p / "missing.yaml", "No such file or directory"),
    (lambda p: p, "Is a directory"),
    (lambda p: (p / "latin1.yaml").write_bytes(b"version: 1\nname: \xe9\n") and p / "latin1.yaml", "not UTF-8"),
])
def test_validate_unreadable_profile(tmp_path, make, reason):
    good = write_profile(tmp_path, CLEAN, "good.yaml")
    bad = make(tmp_path)
    res = run_inprocess("validate", good, bad)
    assert res.returncode == cli.EXIT_USAGE
    assert f"{bad}: cannot read the profile" in res.stderr or f"{bad}: the profile is" in res.stderr
    assert reason in res.stderr
    assert f"{good}: ok" in res.stdout  # the other profiles are still checked


def test_validate_strict_and_errors_across_files(tmp_path):
    clean, warns = write_profile(tmp_path, CLEAN, "c.yaml"), write_profile(tmp_path, WARNS, "w.yaml")
    assert run_module("validate", clean, warns).returncode == 0
    assert run_module("validate", "--strict", clean, warns).returncode == 1


# --- headers -----------------------------------------------------------------------------------


def test_headers_of_a_directory_equal_parse_header(tmp_path):
    src = bundled_tree(tmp_path / "in")
    res = run_module("headers", src, "--tag", "BitsAllocated")
    records = [json.loads(line) for line in res.stdout.splitlines()]
    files = tree_files(src)
    assert [os.path.relpath(r["path"], src) for r in records] == list(files)
    errors = 0
    for rec in records:
        data = files[os.path.relpath(rec["path"], src)]
        try:
            expected = dcm.parse_header(data, ["BitsAllocated"])
        except ValueError as e:
            assert rec == {"path": rec["path"], "error": str(e)}
            errors += 1
            continue
        assert rec["header"] == cli.json_safe(expected)
    assert errors >= 1  # README.txt at least
    assert res.returncode == cli.EXIT_FAILED


def test_headers_full_rows_equal_parse_header_full(tmp_path):
    data = instance(Rows=2)
    path = make_tree(tmp_path, {"one.dcm": data}) / "one.dcm"
    res = run_inprocess("headers", "--full", path)
    assert res.returncode == 0
    assert json.loads(res.stdout) == {"path": str(path), "rows": dcm.parse_header_full(data)}


def test_headers_of_a_missing_path_is_an_error_line(tmp_path):
    res = run_inprocess("headers", tmp_path / "nope.dcm")
    rec = json.loads(res.stdout)
    assert res.returncode == cli.EXIT_FAILED and "No such file" in rec["error"]


def test_headers_path_that_is_not_utf8_gives_the_name_back(tmp_path):
    name = os.path.join(os.fsencode(tmp_path), b"\xff\xfe.dcm")
    with open(name, "wb") as f:
        f.write(instance())
    res = run_inprocess("headers", tmp_path)
    rec = json.loads(res.stdout)
    assert os.fsencode(rec["path"]) == name
    assert rec["header"] == dcm.parse_header(instance())


@pytest.mark.parametrize("value, expected", [
    (b"\x00\xff", {"base64": "AP8="}),
    (math.nan, "NaN"), (math.inf, "Infinity"), (-math.inf, "-Infinity"),
    ({"a": [1, 2.5, None, b"x"], "b": ("s",)}, {"a": [1, 2.5, None, {"base64": "eA=="}], "b": ["s"]}),
    ("\udcff.dcm", "\udcff.dcm"),
])
def test_json_safe(value, expected):
    line = cli.json_line(value)
    assert json.loads(line) == expected
    line.encode("ascii")  # any byte stream can carry it


# --- entry points ------------------------------------------------------------------------------


def test_console_script_points_at_main():
    scripts = tomllib.loads(ROOT_PYPROJECT.read_text())["project"]["scripts"]
    module, _, name = scripts["morva_file_rs"].partition(":")
    assert module == "morva_file_rs.cli" and getattr(cli, name) is cli.main


def test_module_without_command_prints_usage():
    res = run_module()
    assert res.returncode == 2 and "usage: morva_file_rs" in res.stderr
