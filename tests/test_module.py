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


@pytest.mark.parametrize("value", [b"/tmp/x", pathlib.Path("/tmp/x"), 3, None], ids=["bytes", "Path", "int", "None"])
def test_path_parameter_accepts_only_str(value):
    with pytest.raises(TypeError) as excinfo:
        dcm.is_dicom_part10(value)
    if value is not None:
        argument_error(excinfo, "path")


def test_none_is_treated_as_omitted():
    expected = dcm.parse_header(SMALL)
    assert dcm.parse_header(SMALL, None) == expected
    assert dcm.parse_header(SMALL, include_tags=None) == expected
    with pytest.raises(TypeError):
        dcm.parse_header(None)  # a required parameter given None is missing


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
    assert type(excinfo.value) is OSError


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
