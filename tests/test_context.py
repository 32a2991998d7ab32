"""Context: construction, builders, every operation against the module function it wraps, errors,
threads and re-entrance."""
import re
import threading

import pydicom
import pytest
import yaml

from morva_file_rs import dcm
from morva_file_rs.dcm import Context, DeidProfile

from dcmbuild import dataset, part10
from reference import corpus_files

PROFILE = yaml.safe_dump(
    {
        "version": 1,
        "dicom": {
            "fields": [
                {"name": "PatientName", "replace-with": "ANON"},
                {"name": "PatientID", "hash": True},
                {"name": "PatientBirthDate", "remove": True},
                {"name": "StudyInstanceUID", "hashuid": True},
            ],
            "file-filter": ["*.dcm"],
            "filenames": [{"input-regex": r"^(?P<n>\d+)", "output": "{n}_{PatientID}.dcm"}],
        },
    },
    sort_keys=False,
)
OTHER_PROFILE = yaml.safe_dump(
    {"version": 1, "dicom": {"fields": [{"name": "PatientName", "replace-with": "OTHER"}]}}, sort_keys=False
)
NO_DICOM_PROFILE = "version: 1\nname: Pass-through\n"

FILE = part10(
    dataset(
        PatientName="Doe^Jane",
        PatientID="P1",
        PatientBirthDate="19700101",
        StudyInstanceUID="1.2.3.4.5",
        SeriesInstanceUID="1.2.3.4.6",
        StudyDate="20200102",
        StudyTime="030405",
        InstanceNumber="3",
        AccessionNumber="ACC1",
        ReferringPhysicianName="Ref^Doc",
    )
)


@pytest.fixture(scope="module")
def corpus():
    """A few of pydicom's bundled files with their bytes."""
    names = {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "JPEG2000.dcm", "chrH31.dcm", "MR_small_implicit.dcm", "ExplVR_BigEnd.dcm"}
    files = [p for p in corpus_files() if p.name in names]
    assert len(files) == len(names)
    return [(p, p.read_bytes()) for p in files]


@pytest.fixture
def big_file(tmp_path):
    """A Part 10 file with pixel data after a header of a few hundred bytes."""
    ds = dataset(PatientID="P1", StudyInstanceUID="1.2.3.4.5", Rows=16, Columns=16)
    ds.BitsAllocated = 8
    ds.PixelData = b"\x01" * 256
    path = tmp_path / "big.dcm"
    path.write_bytes(part10(ds))
    return path


def observe(ctx, path):
    """Everything the settings of `ctx` decide, as one comparable value."""

    def attempt(f):
        try:
            return f()
        except ValueError as e:
            return "error", str(e)

    pairs = [
        ("a", {"StudyInstanceUID": "1", "SeriesInstanceUID": "1", "InstanceNumber": 1, "Rows": 1}),
        ("b", {"StudyInstanceUID": "1", "SeriesInstanceUID": "2", "InstanceNumber": 2, "Rows": 1}),
        ("c", {"StudyInstanceUID": "1", "SeriesInstanceUID": "2", "InstanceNumber": 3, "Rows": 1}),
    ]
    profile = ctx.get_deid_profile()
    return (
        attempt(lambda: ctx.parse_header(FILE)),
        attempt(lambda: ctx.read_until_pixels(str(path))),
        [(g.paths, g.is_localizer) for g in ctx.group_series(pairs)],
        attempt(lambda: ctx.deid_header(FILE)),
        attempt(lambda: ctx.rename_file("12.dcm", FILE)),
        ctx.matches_file_filter("a.txt"),
        None if profile is None else profile.validate(),
    )


# ---------------------------------------------------------------------------------------------
# Construction and builders


def test_context_and_default_behave_the_same(big_file):
    assert observe(Context(), big_file) == observe(Context.default(), big_file)
    assert type(Context.default()) is Context
    assert Context.default() is not Context.default()


@pytest.mark.parametrize("args,kwargs", [((1,), {}), ((), {"x": 1}), ((None,), {})])
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        Context(*args, **kwargs)


BUILDS = [
    ("max_size", 1000),
    ("max_size", 0),
    ("max_size", 2**64 - 1),
    ("include_tags", ["PatientID"]),
    ("include_tags", ("PatientID",)),
    ("include_tags", []),
    ("stop_at_tags", [(0x7FE0, 0x0010)]),
    ("stop_at_tags", [(0, 0), (0xFFFF, 0xFFFF)]),
    ("group_by_tags", ["PatientID"]),
    ("split_localizer", False),
    ("deid_profile", PROFILE),
]


@pytest.mark.parametrize("method,arg", BUILDS)
def test_builder_returns_the_same_object(method, arg):
    ctx = Context()
    assert getattr(ctx, method)(arg) is ctx


def test_chained_builders_configure_one_object(big_file):
    chained = Context().deid_profile(PROFILE).include_tags(["AccessionNumber"]).max_size(10**6)
    stepwise = Context()
    stepwise.deid_profile(PROFILE)
    stepwise.include_tags(["AccessionNumber"])
    stepwise.max_size(10**6)
    assert observe(chained, big_file) == observe(stepwise, big_file)


BAD_BUILDS = [
    # (method, argument, exception, message pattern)
    ("max_size", -1, OverflowError, None),
    ("max_size", 2**64, OverflowError, None),
    ("max_size", "1", TypeError, r"^argument 'size': "),
    ("max_size", 1.0, TypeError, r"^argument 'size': "),
    ("max_size", None, TypeError, None),
    ("include_tags", "PatientID", TypeError, r"^argument 'tags': "),
    ("include_tags", ["PatientID", 3], TypeError, r"^argument 'tags': "),
    ("include_tags", 5, TypeError, r"^argument 'tags': "),
    ("group_by_tags", "PatientID", TypeError, r"^argument 'tags': "),
    ("group_by_tags", [b"PatientID"], TypeError, r"^argument 'tags': "),
    ("stop_at_tags", "ab", TypeError, r"^argument 'tags': "),
    ("stop_at_tags", [(0x10, 0x10), (0x10,)], TypeError, r"^argument 'tags': "),
    ("stop_at_tags", [(0x10, 0x10), (0x10000, 0)], OverflowError, None),
    ("stop_at_tags", [(0x10, -1)], OverflowError, None),
    ("stop_at_tags", [("0010", "0010")], TypeError, r"^argument 'tags': "),
    ("split_localizer", 1, TypeError, r"^argument 'flag': "),
    ("split_localizer", "yes", TypeError, r"^argument 'flag': "),
    ("deid_profile", b"version: 1", TypeError, r"^argument 'yaml': "),
    ("deid_profile", "version: [1\n", ValueError, r"^YAML parse error: "),
    ("deid_profile", "version: 2\n", ValueError, r"^Unsupported profile version: 2"),
    ("deid_profile", "version: 1\ndicom:\n  file-filter: 5\n", ValueError, "StringOrVec"),
]


@pytest.mark.parametrize("method,arg,exc,pattern", BAD_BUILDS)
def test_failed_builder_leaves_the_context_unchanged(method, arg, exc, pattern, big_file):
    ctx = (
        Context()
        .deid_profile(PROFILE)
        .include_tags(["AccessionNumber"])
        .stop_at_tags([(0x0028, 0x0010)])
        .max_size(10**6)
        .group_by_tags(["StudyInstanceUID"])
        .split_localizer(False)
    )
    before = observe(ctx, big_file)
    with pytest.raises(exc) as err:
        getattr(ctx, method)(arg)
    if pattern:
        assert re.search(pattern, str(err.value))
    assert observe(ctx, big_file) == before


def test_failed_profile_keeps_the_earlier_profile():
    ctx = Context().deid_profile(PROFILE)
    with pytest.raises(ValueError):
        ctx.deid_profile("{")
    assert ctx.deid_header(FILE) == DeidProfile.from_yaml(PROFILE).deid_dcm(FILE)


# ---------------------------------------------------------------------------------------------
# parse_header and include_tags


def test_parse_header_equals_the_module_function(corpus):
    tags = ["PatientName", "Rows", "(0008,0016)", "StudyDate"]
    for _, data in corpus:
        assert Context().parse_header(data) == dcm.parse_header(data)
        assert Context().include_tags(tags).parse_header(bytes=data) == dcm.parse_header(data, tags)


def test_include_tags_replace_and_clear():
    default = dcm.parse_header(FILE)
    assert "AccessionNumber" not in default and "ReferringPhysicianName" not in default
    ctx = Context().include_tags(["AccessionNumber"]).include_tags(["ReferringPhysicianName"])
    assert ctx.parse_header(FILE) == {**default, "ReferringPhysicianName": "Ref^Doc"}
    assert ctx.include_tags([]).parse_header(FILE) == default


@pytest.mark.parametrize(
    "method,args,message",
    [
        ("parse_header", (b"short",), "parse_header failed: Failed to read file header: failed to fill whole buffer"),
        ("deid_header", (b"short",), "deid_header failed: Failed to read file header: failed to fill whole buffer"),
        (
            "deid_header_with_report",
            (b"short",),
            "deid_header_with_report failed: Failed to read file header: failed to fill whole buffer",
        ),
        ("rename_file", ("12", b"short"), "rename_file failed: Failed to read file header: failed to fill whole buffer"),
    ],
)
def test_operation_errors_carry_the_method_prefix(method, args, message):
    ctx = Context().deid_profile(PROFILE)
    with pytest.raises(ValueError) as err:
        getattr(ctx, method)(*args)
    assert str(err.value).startswith(message)
    assert err.value.__cause__ is None and err.value.__context__ is None


@pytest.mark.parametrize("method", ["parse_header", "deid_header", "deid_header_with_report"])
@pytest.mark.parametrize("arg", [bytearray(FILE), memoryview(FILE), "text", None])
def test_bytes_operations_take_only_bytes(method, arg):
    with pytest.raises(TypeError):
        getattr(Context().deid_profile(PROFILE), method)(arg)


# ---------------------------------------------------------------------------------------------
# De-identification


@pytest.mark.parametrize("method", ["deid_header", "deid_header_with_report"])
def test_deid_without_profile_fails(method):
    with pytest.raises(ValueError) as err:
        getattr(Context(), method)(FILE)
    assert str(err.value) == f"{method} failed: No de-identification profile configured"


def test_profile_without_dicom_section_returns_the_input():
    ctx = Context().deid_profile(NO_DICOM_PROFILE)
    assert ctx.deid_header(FILE) == FILE
    out, report = ctx.deid_header_with_report(FILE)
    assert (type(out), out, report) == (bytes, FILE, [])


def test_deid_equals_the_profile_on_the_same_bytes(corpus):
    ctx = Context().deid_profile(PROFILE)
    reference = DeidProfile.from_yaml(PROFILE)
    for _, data in corpus + [(None, FILE)]:
        assert ctx.deid_header(data) == reference.deid_dcm(data)
        result = ctx.deid_header_with_report(bytes=data)
        assert type(result) is tuple and type(result[0]) is bytes
        assert result == reference.deid_dcm_with_report(data)


def test_deid_report_entries():
    out, report = Context().deid_profile(PROFILE).deid_header_with_report(FILE)
    assert all(list(e) == ["path", "action", "selector", "value_before", "value_after"] for e in report)
    by_path = {e["path"]: e for e in report}
    assert by_path["PatientName"]["value_after"] == "ANON"
    assert by_path["PatientBirthDate"]["value_after"] is None
    ds = pydicom.dcmread(pydicom.filebase.DicomBytesIO(out), force=True)
    assert ds.PatientName == "ANON" and "PatientBirthDate" not in ds


def test_deid_header_with_report_docstring():
    assert Context.deid_header_with_report.__doc__ == (
        "De-identify DICOM bytes and return `(result_bytes, report)`.\n\n"
        "`report` is a `list[dict]` with one entry per touched field.\n"
        "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`."
    )
    assert Context.deid_header_with_report.__text_signature__ == "($self, bytes)"


# ---------------------------------------------------------------------------------------------
# get_deid_profile


def test_get_deid_profile():
    ctx = Context()
    assert ctx.get_deid_profile() is None
    ctx.deid_profile(PROFILE)
    profile = ctx.get_deid_profile()
    assert isinstance(profile, DeidProfile)
    assert profile.validate() == DeidProfile.from_yaml(PROFILE).validate()
    # later changes of the context leave a returned profile as it was
    ctx.deid_profile(OTHER_PROFILE)
    assert profile.deid_dcm(FILE) == DeidProfile.from_yaml(PROFILE).deid_dcm(FILE)
    assert ctx.get_deid_profile().deid_dcm(FILE) == DeidProfile.from_yaml(OTHER_PROFILE).deid_dcm(FILE)


# ---------------------------------------------------------------------------------------------
# get_morva_meta

TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


@pytest.mark.parametrize(
    "header,timestamp",
    [
        ({"StudyDate": "20200102", "StudyTime": "030405"}, "2020-01-02T03:04:05.000Z"),
        ({"StudyDate": "20200102", "StudyTime": "030405.123456"}, "2020-01-02T03:04:05.123Z"),
        ({"StudyDate": "20200102", "StudyTime": "030405.5", "PatientID": "x", "Other": object()},
         "2020-01-02T03:04:05.500Z"),
    ],
)
def test_get_morva_meta_normalises_the_timestamp(header, timestamp):
    meta = Context().get_morva_meta(header)
    assert all(type(k) is str and type(v) is str for k, v in meta.items())
    assert meta["session.timestamp"] == timestamp and TIMESTAMP.match(meta["session.timestamp"])
    assert meta["session.timezone"] == "UTC"
    module = dcm.get_morva_meta(header)
    assert "session.timezone" not in module
    assert module["session.timestamp"] != meta["session.timestamp"]


def test_get_morva_meta_on_the_corpus(corpus):
    for _, data in corpus:
        header = dcm.parse_header(data)
        meta = Context().get_morva_meta(header=header)
        assert all(type(v) is str for v in meta.values())
        if "session.timestamp" in meta:
            assert TIMESTAMP.match(meta["session.timestamp"]) and meta["session.timezone"] == "UTC"


@pytest.mark.parametrize("header", [[("StudyDate", "20200102")], None, {1: "x"}])
def test_get_morva_meta_takes_a_dict_with_str_keys(header):
    with pytest.raises(TypeError):
        Context().get_morva_meta(header)


# ---------------------------------------------------------------------------------------------
# group_series

def slice_header(series, number, orientation, position, size):
    return {
        "StudyInstanceUID": series[0], "SeriesInstanceUID": series[1], "PatientID": "p",
        "InstanceNumber": number, "ImageOrientationPatient": orientation, "ImagePositionPatient": position,
        "Rows": size, "Columns": size,
    }


AXIAL, SAGITTAL = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0], [0.0, 1.0, 0.0, 0.0, 0.0, 1.0]
SERIES = (
    [(f"a{i}", slice_header("11", i + 1, AXIAL, [0.0, 0.0, float(i)], 256)) for i in range(8)]
    + [("loc", slice_header("11", 9, SAGITTAL, [90.0, 50.0, 7.0], 512))]
    + [("b1", slice_header("12", 1, AXIAL, [0.0, 0.0, 0.0], 256))]
    + [("c1", slice_header("22", 1, AXIAL, [0.0, 0.0, 0.0], 256))]
)


def groups(result):
    return [(g.paths, g.is_localizer) for g in result]


@pytest.mark.parametrize(
    "configure,tags,split",
    [
        (lambda c: c, ["StudyInstanceUID", "SeriesInstanceUID"], True),
        (lambda c: c.split_localizer(False), ["StudyInstanceUID", "SeriesInstanceUID"], False),
        (lambda c: c.group_by_tags(["PatientID"]), ["PatientID"], True),
        (lambda c: c.group_by_tags(["PatientID"]).group_by_tags([]), ["StudyInstanceUID", "SeriesInstanceUID"], True),
    ],
)
def test_group_series_uses_the_settings(configure, tags, split):
    got = groups(configure(Context()).group_series(SERIES))
    assert got == groups(dcm.group_series(SERIES, tags, split))


def test_group_series_defaults_split_localizers():
    got = groups(Context().group_series(path_header_pairs=SERIES))
    assert (["loc"], True) in got
    assert ([f"a{i}" for i in range(8)], False) in got
    assert sum(len(p) for p, _ in got) == len(SERIES)


@pytest.mark.parametrize("pairs", ["ab", [("a",)], [("a", [])], None])
def test_group_series_rejects_bad_pairs(pairs):
    with pytest.raises(TypeError):
        Context().group_series(pairs)


# ---------------------------------------------------------------------------------------------
# read_until_pixels


def test_read_until_pixels_missing_path(tmp_path):
    with pytest.raises(ValueError) as err:
        Context().read_until_pixels(str(tmp_path / "missing.dcm"))
    assert str(err.value).startswith("Could not open file: ")


def test_read_until_pixels_equals_the_module_function(corpus):
    for path, _ in corpus:
        assert Context().read_until_pixels(str(path)) == dcm.read_until_pixels(str(path))
        stop = [(0x0028, 0x0010)]
        assert Context().stop_at_tags(stop).read_until_pixels(path=str(path)) == dcm.read_until_pixels(str(path), stop)


def test_read_until_pixels_settings(big_file):
    path = str(big_file)
    data = big_file.read_bytes()
    full = Context().read_until_pixels(path)
    assert full == dcm.read_until_pixels(path) and data.startswith(full) and len(full) < len(data)
    early = Context().stop_at_tags([(0x0028, 0x0010)]).read_until_pixels(path)
    assert full.startswith(early) and len(early) < len(full)
    assert "Rows" not in dcm.parse_header(early + b"\0" * 132) or len(early) >= 132
    # an emptied list leaves only the reader's own stop tags
    assert Context().stop_at_tags([(0x0028, 0x0010)]).stop_at_tags([]).read_until_pixels(path) == full
    assert Context().max_size(len(data)).read_until_pixels(path) == full


def test_read_until_pixels_max_size(tmp_path):
    ds = dataset(PatientID="P1", StudyDescription="s" * 64, SeriesDescription="d" * 64, ImageComments="c" * 2000)
    ds.BitsAllocated = 8
    ds.PixelData = b"\1" * 64
    path = tmp_path / "long.dcm"
    path.write_bytes(part10(ds))
    full = dcm.read_until_pixels(str(path))
    assert len(full) > 2000
    assert Context().max_size(path.stat().st_size).read_until_pixels(str(path)) == full
    with pytest.raises(ValueError) as err:
        Context().max_size(1000).read_until_pixels(str(path))
    assert str(err.value).startswith(
        "read_until_pixels failed: Could not find stop tags within max_size limit of 1000 bytes."
    )


# ---------------------------------------------------------------------------------------------
# Threads: one Context serves several threads while another one calls builders.


def test_one_context_serves_threads(corpus):
    inputs = [data for _, data in corpus] + [FILE]
    tags = ["AccessionNumber", "(0008,0016)", "00080018"]
    ctx = Context().deid_profile(PROFILE).include_tags(tags)
    expected = [(ctx.deid_header(d), ctx.parse_header(d)) for d in inputs]
    other = Context().deid_profile(OTHER_PROFILE)
    expected_other = [other.deid_header(d) for d in inputs]

    stop = threading.Event()
    failures = []

    def worker():
        try:
            for _ in range(15):
                for d, (deid, header) in zip(inputs, expected):
                    assert ctx.parse_header(d) == header
                    assert ctx.deid_header(d) == deid
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            failures.append(e)

    def builder():
        try:
            i = 0
            while not stop.is_set():
                # settings the workers' results do not depend on, and the same profile again
                ctx.max_size(1000 + i).split_localizer(i % 2 == 0).stop_at_tags([(0x7FE0, 0x0010)])
                ctx.include_tags(list(tags)).deid_profile(PROFILE)
                i += 1
        except BaseException as e:  # noqa: BLE001
            failures.append(e)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    b = threading.Thread(target=builder)
    b.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    b.join()
    assert failures == []

    # A builder swapping the profile: every result is wholly one profile's or the other's.
    swap = Context().deid_profile(PROFILE)
    stop.clear()

    def swapper():
        while not stop.is_set():
            swap.deid_profile(OTHER_PROFILE).deid_profile(PROFILE)

    def swap_worker():
        try:
            for _ in range(15):
                for d, (deid, _), alt in zip(inputs, expected, expected_other):
                    assert swap.deid_header(d) in (deid, alt)
        except BaseException as e:  # noqa: BLE001
            failures.append(e)

    b = threading.Thread(target=swapper)
    threads = [threading.Thread(target=swap_worker) for _ in range(4)]
    b.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    b.join()
    assert failures == []


# ---------------------------------------------------------------------------------------------
# Re-entrance: a builder reached from Python code run during an operation's argument conversion


def test_builder_inside_get_morva_meta_conversion(big_file):
    ctx = Context()
    seen = []

    class Sneaky:
        def __index__(self):
            try:
                ctx.max_size(1)
            except BaseException as e:  # noqa: BLE001
                seen.append(e)
            return 7

    before = observe(ctx, big_file)
    ctx.get_morva_meta({"InstanceNumber": Sneaky(), "SeriesNumber": Sneaky(), "StudyDate": "20200102"})
    assert seen, "the header conversion never reached __index__"
    assert all(type(e) is RuntimeError and str(e) == "Already borrowed" for e in seen)
    assert observe(ctx, big_file) == before


def test_builder_inside_group_series_conversion(big_file):
    ctx = Context()

    class Pairs(list):
        def __getitem__(self, i):
            ctx.max_size(1)
            return list.__getitem__(self, i)

    before = observe(ctx, big_file)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        ctx.group_series(Pairs(SERIES))
    assert observe(ctx, big_file) == before
    # the object is usable again afterwards
    assert ctx.max_size(10**6) is ctx


def test_builder_inside_builder_conversion(big_file):
    ctx = Context()

    class Tags:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError
            ctx.max_size(1)
            return "PatientID"

    before = observe(ctx, big_file)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        ctx.include_tags(Tags())
    assert observe(ctx, big_file) == before
    assert ctx.include_tags(["AccessionNumber"]).parse_header(FILE)["AccessionNumber"] == "ACC1"
