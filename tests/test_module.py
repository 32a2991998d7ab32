"""The module frame: import, submodule registration, calling conventions, is_dicom_part10."""
import collections
import collections.abc
import errno
import inspect
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import morva_file_rs
from morva_file_rs import dcm

from dcmbuild import bare, dataset, meta, part10, PREAMBLE

# The public index of the submodule, in registration order.
FUNCTIONS = ["parse_header", "parse_header_full", "get_morva_meta", "read_until_pixels", "is_dicom_part10",
             "group_series", "create_dcm_as_bytes"]
CLASSES = ["Context", "DeidProfile"]
SIGNATURES = {
    "parse_header": "(bytes, include_tags=None)",
    "parse_header_full": "(bytes)",
    "get_morva_meta": "(header, _mappings=None)",
    "read_until_pixels": "(path, stop_tags=None)",
    "is_dicom_part10": "(path)",
    "group_series": "(path_meta_pairs, group_by_tags, split_localizer)",
    "create_dcm_as_bytes": "(tags)",
}
BUILT = [name for name in FUNCTIONS if hasattr(dcm, name)]

SMALL = bare(dataset(PatientName="Doe^John", PatientID="ID1", PatientComments="x" * 120))


def test_submodule_is_registered_under_its_dotted_name():
    import morva_file_rs.dcm as by_dotted_name

    assert sys.modules["morva_file_rs.dcm"] is morva_file_rs.dcm
    assert by_dotted_name is morva_file_rs.dcm
    assert sys.modules["morva_file_rs"] is morva_file_rs


def test_top_module_has_empty_docstring():
    assert morva_file_rs.__doc__ == ""


def test_built_functions_are_the_core_ones_and_callable():
    # These three exist from the start; every later one must also be a real function.
    for name in ("parse_header", "parse_header_full", "is_dicom_part10"):
        assert name in BUILT
    for name in BUILT:
        assert callable(getattr(dcm, name))


def test_nothing_outside_the_index_is_public():
    public = {name for name in vars(dcm) if not name.startswith("_")}
    assert public <= set(FUNCTIONS) | set(CLASSES)
    assert not hasattr(dcm, "DCMGroup")
    assert not hasattr(morva_file_rs, "DCMGroup")


def test_functions_are_added_in_index_order():
    registered = [name for name in vars(dcm) if name in FUNCTIONS]
    assert registered == [name for name in FUNCTIONS if name in registered]


@pytest.mark.parametrize("name", BUILT)
def test_text_signature(name):
    fn = getattr(dcm, name)
    assert fn.__text_signature__ == SIGNATURES[name]
    params = inspect.signature(fn).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)


def test_parse_header_full_docstring():
    assert inspect.getdoc(dcm.parse_header_full) == (
        "Walk every element in the DICOM header bytes in document order,\n"
        "including sequences and their nested items.\n"
        "\n"
        "Returns a list of dicts with keys:\n"
        "  path, keyword, tag, depth, is_sq, value"
    )


# --- argument conversion -------------------------------------------------------------------------

def argument_error(excinfo, name):
    message = str(excinfo.value)
    assert re.fullmatch(r"argument '%s': .+" % re.escape(name), message, re.S), message
    return message


@pytest.mark.parametrize("fn", [dcm.parse_header, dcm.parse_header_full], ids=lambda f: f.__name__)
@pytest.mark.parametrize("value", [bytearray(SMALL), memoryview(SMALL), SMALL.decode("latin-1"), 0, [1, 2]],
                         ids=["bytearray", "memoryview", "str", "int", "list"])
def test_bytes_parameter_accepts_only_bytes(fn, value):
    with pytest.raises(TypeError) as excinfo:
        fn(value)
    argument_error(excinfo, "bytes")
    assert excinfo.value.__cause__ is None and excinfo.value.__context__ is None


@pytest.mark.parametrize("value", ["PatientName", b"PatientName", ["PatientName", 7], [b"PatientName"], {"a": 1}, 5,
                                   {"PatientName"}, iter(["PatientName"])],
                         ids=["str", "bytes", "non-str-item", "bytes-item", "dict", "int", "set", "iterator"])
def test_list_of_str_parameter_rejects(value):
    with pytest.raises(TypeError) as excinfo:
        dcm.parse_header(SMALL, include_tags=value)
    argument_error(excinfo, "include_tags")


class NameSequence(collections.abc.Sequence):
    def __init__(self, *names):
        self.names = names

    def __len__(self):
        return len(self.names)

    def __getitem__(self, i):
        return self.names[i]


@pytest.mark.parametrize("value", [["PatientName"], ("PatientName",), [], (), collections.UserList(["PatientName"]),
                                   NameSequence("PatientName")],
                         ids=["list", "tuple", "empty-list", "empty-tuple", "UserList", "Sequence"])
def test_list_of_str_parameter_accepts_sequences(value):
    assert dcm.parse_header(SMALL, value)["PatientName"] == "Doe^John"


def test_lone_surrogate_in_a_str_list_is_a_type_error():
    with pytest.raises(TypeError) as excinfo:
        dcm.parse_header(SMALL, ["Patient\udc00Name"])
    argument_error(excinfo, "include_tags")


@pytest.mark.parametrize("value", [b"/tmp/x", bytearray(b"/tmp/x"), 3, None, object()],
                         ids=["bytes", "bytearray", "int", "None", "object"])
def test_path_parameter_rejects_what_is_no_path(value):
    # bytes are file contents everywhere else in this API, so a bytes path is refused too.
    with pytest.raises(TypeError) as excinfo:
        dcm.is_dicom_part10(value)
    argument_error(excinfo, "path")


class FsPath:
    """An os.PathLike that is no pathlib path, giving str or bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_path_parameters_take_path_like_objects(tmp_path):
    f = tmp_path / "file.dcm"
    f.write_bytes(PART10)
    expected = dcm.read_until_pixels(str(f))
    for given in (f, FsPath(str(f)), FsPath(os.fsencode(str(f)))):
        assert dcm.is_dicom_part10(given) is True
        assert dcm.read_until_pixels(given) == expected
    header = dcm.parse_header(PART10)
    groups = dcm.group_series([(f, header), (FsPath(str(f)), header)], [], False)
    assert [g.paths for g in groups] == [[str(f), str(f)]]


def test_a_failing_fspath_is_reported_as_it_is():
    class Broken:
        def __fspath__(self):
            raise ValueError("no path today")

    with pytest.raises(ValueError, match="^no path today$"):
        dcm.read_until_pixels(Broken())
    with pytest.raises(TypeError) as excinfo:
        dcm.is_dicom_part10(FsPath(3))
    argument_error(excinfo, "path")


def test_file_names_that_are_not_utf8_open_the_file_they_name(tmp_path):
    # os.listdir gives such names as surrogate-escaped str; the module opens them as open() does.
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9-\xff.dcm"
    with open(raw, "wb") as f:
        f.write(PART10)
    [name] = [n for n in os.listdir(tmp_path)]
    assert "\udce9" in name
    path = os.path.join(str(tmp_path), name)
    assert dcm.is_dicom_part10(path) is True
    assert dcm.read_until_pixels(path) == PART10[:len(dcm.read_until_pixels(path))]
    [group] = dcm.group_series([(path, dcm.parse_header(PART10))], [], False)
    assert group.paths == [path]  # handed back as given, so it still names the file
    assert open(group.paths[0], "rb").read() == PART10


@pytest.mark.parametrize("make, error, number", [
    (lambda d: d / "missing.dcm", FileNotFoundError, errno.ENOENT),
    (lambda d: d / "file.dcm" / "below", NotADirectoryError, errno.ENOTDIR),
], ids=["missing", "not-a-directory"])
@pytest.mark.parametrize("fn", [dcm.is_dicom_part10, dcm.read_until_pixels], ids=lambda f: f.__name__)
def test_open_failures_raise_the_errno_subclass(tmp_path, make, error, number, fn):
    (tmp_path / "file.dcm").write_bytes(PART10)
    with pytest.raises(error) as excinfo:
        fn(str(make(tmp_path)))
    assert excinfo.value.errno == number
    # the text stays the module's own, without an "[Errno n]" in front
    assert str(excinfo.value) == f"Could not open file: {os.strerror(number)} (os error {number})"


def test_required_argument_given_none_is_a_wrong_type():
    calls = {
        "bytes": [lambda: dcm.parse_header(None), lambda: dcm.parse_header_full(bytes=None)],
        "path": [lambda: dcm.read_until_pixels(None), lambda: dcm.is_dicom_part10(None)],
        "header": [lambda: dcm.get_morva_meta(None)],
        "tags": [lambda: dcm.create_dcm_as_bytes(None)],
        "path_meta_pairs": [lambda: dcm.group_series(None, [], False)],
        "group_by_tags": [lambda: dcm.group_series([], None, False)],
        "split_localizer": [lambda: dcm.group_series([], [], None)],
    }
    for name, fns in calls.items():
        for call in fns:
            with pytest.raises(TypeError) as excinfo:
                call()
            assert "NoneType" in argument_error(excinfo, name)


def test_optional_argument_given_none_is_omitted(tmp_path):
    expected = dcm.parse_header(SMALL)
    assert dcm.parse_header(SMALL, None) == expected
    assert dcm.parse_header(SMALL, include_tags=None) == expected
    f = tmp_path / "file.dcm"
    f.write_bytes(PART10)
    assert dcm.read_until_pixels(str(f), None) == dcm.read_until_pixels(str(f))
    assert dcm.get_morva_meta({}, None) == dcm.get_morva_meta({})


class LyingList(list):
    def __len__(self):
        return 10**15


class RaisingList(list):
    def __len__(self):
        raise RuntimeError("no length")


@pytest.mark.parametrize("call, name", [
    (lambda seq, path: dcm.parse_header(SMALL, seq(["PatientName"])), "include_tags"),
    (lambda seq, path: dcm.read_until_pixels(path, seq([(0x7FE0, 0x0010)])), "stop_tags"),
    (lambda seq, path: dcm.group_series(seq([(path, {})]), [], False), "path_meta_pairs"),
    (lambda seq, path: dcm.group_series([], seq(["Modality"]), False), "group_by_tags"),
], ids=["include_tags", "stop_tags", "pairs", "group_by_tags"])
def test_sequence_lengths_are_not_trusted(tmp_path, call, name):
    f = tmp_path / "file.dcm"
    f.write_bytes(PART10)
    # A length claiming far more than the sequence holds reserves nothing big: reading past the
    # real end is the sequence's own IndexError.
    with pytest.raises(IndexError):
        call(LyingList, str(f))
    # A length that raises is the argument's TypeError, the same for every parameter.
    with pytest.raises(TypeError) as excinfo:
        call(RaisingList, str(f))
    argument_error(excinfo, name)


@pytest.mark.parametrize("call", [
    lambda: dcm.parse_header(),
    lambda: dcm.parse_header(include_tags=[]),
    lambda: dcm.parse_header(SMALL, [], 1),
    lambda: dcm.parse_header(SMALL, tags=[]),
    lambda: dcm.parse_header(SMALL, bytes=SMALL),
    lambda: dcm.parse_header_full(),
    lambda: dcm.parse_header_full(SMALL, SMALL),
    lambda: dcm.parse_header_full(data=SMALL),
    lambda: dcm.is_dicom_part10(),
    lambda: dcm.is_dicom_part10("a", "b"),
    lambda: dcm.is_dicom_part10(file="a"),
], ids=["missing", "missing-with-keyword", "surplus", "unknown-keyword", "given-twice", "full-missing",
        "full-surplus", "full-unknown-keyword", "part10-missing", "part10-surplus", "part10-unknown-keyword"])
def test_bad_call_shapes_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_every_parameter_may_be_passed_by_keyword(tmp_path):
    assert dcm.parse_header(bytes=SMALL, include_tags=["PatientID"])["PatientID"] == "ID1"
    assert [r["keyword"] for r in dcm.parse_header_full(bytes=SMALL)] == ["PatientName", "PatientID",
                                                                           "PatientComments"]
    f = tmp_path / "f"
    f.write_bytes(b"x")
    assert dcm.is_dicom_part10(path=str(f)) is False


def test_value_error_is_not_chained():
    with pytest.raises(ValueError) as excinfo:
        dcm.parse_header(b"")
    assert excinfo.value.__cause__ is None and excinfo.value.__context__ is None
    assert type(excinfo.value) is ValueError


# --- is_dicom_part10 ------------------------------------------------------------------------------

PART10 = part10(dataset(PatientName="Doe^John", PatientID="ID1"))


@pytest.mark.parametrize("content,expected", [
    (b"", False),
    (b"\0" * 127, False),
    (PART10[:128], False),                                    # the preamble only
    (PREAMBLE + b"DICX" + PART10[132:], False),               # wrong magic
    (PART10[4:], False),                                      # "DICM" not at offset 128
    (bare(dataset(PatientName="Doe^John", PatientComments="x" * 200)), False),
    (PREAMBLE + b"DICM" + b"\xff" * 64, False),               # no readable meta group
    (PART10, True),
    (PREAMBLE + b"DICM" + meta("1.2.840.10008.1.2.1"), True),  # a meta group and no data set
], ids=["empty", "127-bytes", "preamble-only", "wrong-magic", "magic-elsewhere", "bare-dataset", "garbage-meta",
        "part10", "meta-only"])
def test_is_dicom_part10(tmp_path, content, expected):
    f = tmp_path / "file.dcm"
    f.write_bytes(content)
    assert dcm.is_dicom_part10(str(f)) is expected


def test_is_dicom_part10_on_bundled_files():
    from reference import corpus_files

    files = {p.name: p for p in corpus_files()}
    assert dcm.is_dicom_part10(str(files["CT_small.dcm"])) is True
    assert dcm.is_dicom_part10(str(files["no_meta.dcm"])) is False


def test_is_dicom_part10_missing_file(tmp_path):
    with pytest.raises(OSError) as excinfo:
        dcm.is_dicom_part10(str(tmp_path / "missing.dcm"))
    message = str(excinfo.value)
    assert message.startswith("Could not open file: " + os.strerror(errno.ENOENT)), message
    assert re.search(r"\(\D*2\)$", message), message  # the error number in parentheses
    assert type(excinfo.value) is FileNotFoundError and excinfo.value.errno == errno.ENOENT


def test_is_dicom_part10_path_with_nul_is_an_os_error():
    with pytest.raises(OSError) as excinfo:
        dcm.is_dicom_part10("bad\0path")
    assert str(excinfo.value).startswith("Could not open file: ")


def test_is_dicom_part10_on_a_directory_is_a_read_error(tmp_path):
    with pytest.raises(OSError) as excinfo:
        dcm.is_dicom_part10(str(tmp_path))
    message = str(excinfo.value)
    # Linux opens a directory for reading and fails on the read; other systems fail on the open.
    assert message.startswith(("Failed to read file: ", "Could not open file: ")), message
    assert isinstance(excinfo.value, IsADirectoryError) and excinfo.value.errno == errno.EISDIR


# --- initialisation -------------------------------------------------------------------------------

def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=60)


def test_second_initialisation_returns_the_first_module():
    proc = run_python("""
        import sys
        import morva_file_rs._native as first
        del sys.modules["morva_file_rs._native"], sys.modules["morva_file_rs.dcm"]
        import morva_file_rs._native as second
        print(second is first, second.dcm is first.dcm)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["True", "True"]


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="uses the 3.11 private sub-interpreter module")
@pytest.mark.parametrize("main_first", [False, True], ids=["sub-only", "after-main"])
def test_sub_interpreter_import_fails(main_first):
    proc = run_python(f"""
        import _xxsubinterpreters as interpreters
        if {main_first}:
            import morva_file_rs
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "import morva_file_rs")
            print("imported")
        except interpreters.RunFailedError as e:
            print(e)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("<class 'ImportError'>"), proc.stdout
