"""Misuses that the stubs must reject. Never run; `mypy --strict` checks it, and since --strict warns about
unused ignores, a stub that let one of these through (an Any too many, a missing read-only property) fails
the check."""
from morva_file_rs import dcm
from morva_file_rs.dcm import Context, DeidProfile


def misuse() -> None:
    data = b""
    dcm.parse_header(bytearray(data))  # type: ignore[arg-type]
    dcm.read_until_pixels(b"/tmp/scan.dcm")  # type: ignore[arg-type]
    dcm.group_series([("a.dcm", {})], [], 1)  # type: ignore[arg-type]
    dcm.no_such_function()  # type: ignore[attr-defined]
    dcm.parse_header(data, include_tags=[1])  # type: ignore[list-item]

    header = dcm.parse_header(data)
    header["Rows"] + 1  # type: ignore[operator]
    dcm.parse_header_full(data)[0]["vr"]  # type: ignore[typeddict-item]
    meta: dict[str, int] = dcm.get_morva_meta(header)  # type: ignore[assignment]

    group = dcm.group_series([("a.dcm", header)], [], True)[0]
    group.paths = []  # type: ignore[misc]

    profile = DeidProfile.from_yaml(data)  # type: ignore[arg-type]
    profile.validate()["warning"]  # type: ignore[typeddict-item]
    report = profile.deid_dcm_with_report(data)[1]
    report[0]["value_after"].upper()  # type: ignore[union-attr]

    Context(1)  # type: ignore[call-arg]
    Context().max_size("1")  # type: ignore[arg-type]
    Context().stop_at_tags([(1, 2, 3)])  # type: ignore[list-item]
    renamed: str = Context().rename_file("a.dcm", data)  # type: ignore[assignment]
    Context().get_deid_profile().validate()  # type: ignore[union-attr]
