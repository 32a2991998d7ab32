"""Every function and method of morva_file_rs.dcm used as callers use it, with the result types the stubs
declare. `mypy --strict` checks this file against the stubs (make test); tests/test_typing.py runs it, so
that each declared type is also checked against what the module really returns."""
from __future__ import annotations

import json
import pathlib
from typing import TYPE_CHECKING, Any, assert_type

import morva_file_rs
from morva_file_rs import dcm
from morva_file_rs.dcm import Context, DeidProfile
from morva_file_rs.typing import DeidReportEntry, HeaderRow, HeaderValue, ValidationReport

if TYPE_CHECKING:
    from morva_file_rs.dcm import DCMGroup

PROFILE = """\
version: 1
dicom:
  file-filter: ["*.dcm"]
  filenames:
    - input-regex: '^(?P<n>\\d+)\\.dcm$'
      output: "{n}_{PatientID}.dcm"
  fields:
    - name: PatientName
      replace-with: ANON
    - name: PatientBirthDate
      remove: true
    - regex: '.*InstanceUID$'
      hashuid: true
"""

HEADER: dict[str, Any] = {
    "PatientName": "Doe^Jane",
    "PatientID": "P1",
    "PatientBirthDate": "19700101",
    "StudyInstanceUID": "1.2.840.113619.2.55.3.2831164355.763.1268071029.1",
    "SeriesInstanceUID": "1.2.840.113619.2.55.3.2831164355.763.1268071029.2",
    "StudyDate": "20200102",
    "StudyTime": "030405",
    "InstanceNumber": 3,
    "Rows": 2,
    "ImagePositionPatient": [0.0, 0.0, 1.5],
}


def is_header_value(v: object) -> bool:
    if v is None or isinstance(v, (int, float, str)):
        return True
    return isinstance(v, list) and (
        all(isinstance(i, str) for i in v)
        or all(isinstance(i, int) for i in v)
        or all(isinstance(i, float) for i in v)
    )


def check_header(header: dict[str, HeaderValue]) -> None:
    assert type(header) is dict
    assert all(type(k) is str and is_header_value(v) for k, v in header.items())


def check_rows(rows: list[HeaderRow]) -> None:
    assert type(rows) is list and rows
    types = {"path": str, "keyword": str, "tag": str, "depth": int, "is_sq": bool, "value": str}
    for row in rows:
        assert {k: type(v) for k, v in row.items()} == types
    # The TypedDict's keys are the row's keys, read through typed access.
    depth: int = rows[0]["depth"]
    is_sq: bool = rows[0]["is_sq"]
    assert depth >= 0 and is_sq in (True, False)


def check_report(report: list[DeidReportEntry]) -> None:
    assert type(report) is list and report
    for entry in report:
        assert list(entry) == ["path", "action", "selector", "value_before", "value_after"]
        assert all(type(entry[k]) is str for k in ("path", "action", "selector"))
        assert all(entry[k] is None or type(entry[k]) is str for k in ("value_before", "value_after"))
    removed = [e for e in report if e["path"] == "PatientBirthDate"]
    after: str | None = removed[0]["value_after"]
    assert after is None


def check_validation(report: ValidationReport) -> None:
    assert list(report) == ["warnings", "errors"]
    warnings: list[str] = report["warnings"]
    errors: list[str] = report["errors"]
    assert all(type(t) is str for t in warnings + errors)


def check_groups(groups: list[DCMGroup]) -> None:
    assert type(groups) is list and groups
    for group in groups:
        paths: list[str] = group.paths
        localizer: bool = group.is_localizer
        assert all(type(p) is str for p in paths) and type(localizer) is bool


def module_functions(workdir: pathlib.Path) -> bytes:
    data = dcm.create_dcm_as_bytes(HEADER)
    assert_type(data, bytes)
    path = workdir / "1.dcm"
    path.write_bytes(data)

    assert_type(dcm.is_dicom_part10(str(path)), bool)
    assert dcm.is_dicom_part10(str(path)) is True

    header = dcm.parse_header(data)
    assert_type(header, dict[str, HeaderValue])
    check_header(header)
    check_header(dcm.parse_header(data, ["Modality", "(0010,0010)"]))
    check_header(dcm.parse_header(bytes=data, include_tags=("PatientID",)))
    check_header(dcm.parse_header(data, None))
    rows: list[HeaderRow] = dcm.parse_header_full(data)
    assert_type(dcm.parse_header_full(data), list[HeaderRow])
    check_rows(rows)

    # A header value needs narrowing before use as its type.
    name = header["PatientName"]
    assert isinstance(name, str) and name == "Doe^Jane"
    rows_value = header["Rows"]
    assert isinstance(rows_value, int) and rows_value + 1 == 3

    meta = dcm.get_morva_meta(header)
    assert_type(meta, dict[str, str])
    assert meta and all(type(k) is str and type(v) is str for k, v in meta.items())
    assert dcm.get_morva_meta(header, _mappings=["a"]) == meta

    head = dcm.read_until_pixels(str(path))
    assert_type(head, bytes)
    assert type(dcm.read_until_pixels(str(path), [(0x7FE0, 0x0010)])) is bytes

    groups = dcm.group_series([(str(path), header), ("2.dcm", HEADER)], [], True)
    assert_type(groups, "list[DCMGroup]")
    check_groups(groups)
    check_groups(dcm.group_series(path_meta_pairs=[("a", {})], group_by_tags=["Modality"], split_localizer=False))
    return data


def profile_methods(data: bytes) -> None:
    profile = DeidProfile.from_yaml(PROFILE)
    assert_type(profile, DeidProfile)
    check_validation(profile.validate())
    check_validation(DeidProfile.validate_yaml("version: [1"))
    assert_type(DeidProfile.validate_yaml(PROFILE), ValidationReport)

    out = profile.deid_dcm(data)
    assert_type(out, bytes)
    assert type(out) is bytes
    out, report = profile.deid_dcm_with_report(data)
    assert_type(report, list[DeidReportEntry])
    check_report(report)

    schema = DeidProfile.schema()
    assert_type(schema, str)
    assert type(json.loads(schema)) is dict


def context_methods(data: bytes, workdir: pathlib.Path) -> None:
    path = workdir / "1.dcm"
    # Builders return the context itself, so they chain.
    ctx = Context().include_tags(["Modality"]).stop_at_tags([(0x7FE0, 0x0010)]).max_size(1 << 20)
    assert_type(ctx, Context)
    ctx = ctx.group_by_tags([]).split_localizer(True).deid_profile(PROFILE)
    assert_type(Context.default(), Context)

    loaded = ctx.get_deid_profile()
    assert_type(loaded, DeidProfile | None)
    assert loaded is not None and Context().get_deid_profile() is None
    check_validation(loaded.validate())

    header = ctx.parse_header(data)
    assert_type(header, dict[str, HeaderValue])
    check_header(header)
    out = ctx.deid_header(data)
    assert_type(out, bytes)
    out, report = ctx.deid_header_with_report(data)
    assert_type(report, list[DeidReportEntry])
    check_report(report)

    meta = ctx.get_morva_meta(header)
    assert_type(meta, dict[str, str])
    assert meta["session.timezone"] == "UTC"

    new_name = ctx.rename_file("1.dcm", out)
    assert_type(new_name, str | None)
    assert new_name == "1_" + str(ctx.parse_header(out)["PatientID"]) + ".dcm"
    assert ctx.rename_file("x.txt", out) is None

    check_groups(ctx.group_series([(str(path), header)]))
    head = ctx.read_until_pixels(str(path))
    assert_type(head, bytes)
    assert type(head) is bytes

    matches = ctx.matches_file_filter("1.dcm")
    assert_type(matches, bool)
    assert matches is True and ctx.matches_file_filter("1.txt") is False
    assert_type(Context.is_dcm_filename("1.2.3"), bool)
    assert Context.is_dcm_filename("scan.dcm") is True


def path_forms(workdir: pathlib.Path) -> None:
    """Every path argument as os.PathLike, as open() takes it."""
    path = workdir / "1.dcm"
    assert dcm.is_dicom_part10(path) is True
    assert type(dcm.read_until_pixels(path)) is bytes
    ctx = Context().deid_profile(PROFILE)
    assert type(ctx.read_until_pixels(path)) is bytes
    assert ctx.matches_file_filter(pathlib.Path("1.dcm")) is True
    assert Context.is_dcm_filename(pathlib.Path("scan.dcm")) is True
    assert type(ctx.rename_file(pathlib.Path("1.dcm"), path.read_bytes())) is str
    groups = dcm.group_series([(path, {})], [], False)
    assert groups[0].paths == [str(path)]
    assert ctx.group_series([(path, {})])[0].paths == [str(path)]


def main(workdir: pathlib.Path) -> None:
    version: str = morva_file_rs.__version__
    assert type(version) is str
    data = module_functions(workdir)
    profile_methods(data)
    context_methods(data, workdir)
