"""Filename rules, the file filter and the DICOM file-name test, through Context."""
import pytest
import yaml

from morva_file_rs.dcm import Context

from dcmbuild import bare, dataset, part10

GARBAGE = b"not a dicom file"


def ctx_with(filenames=None, file_filter="absent", dicom=True):
    section = {}
    if filenames is not None:
        section["filenames"] = [{"input-regex": r, "output": o} for r, o in filenames]
    if file_filter != "absent":
        section["file-filter"] = file_filter
    doc = {"version": 1}
    if dicom:
        doc["dicom"] = section
    return Context().deid_profile(yaml.safe_dump(doc, sort_keys=False))


FILE = part10(
    dataset(
        PatientID="P1",
        PatientName="",
        InstanceNumber="7",
        ImageType=["ORIGINAL", "PRIMARY"],
        PixelSpacing=[0.5, 0.25],
        StudyDescription="Head",
    )
)


# ---------------------------------------------------------------------------------------------
# rename_file: successful renames

RENAMES = [
    # (rules, file name, expected new name)
    ([(r"^(?P<sub>\d+)_", "{sub}_{PatientID}.dcm")], "12_a.dcm", "12_P1.dcm"),
    # the base name only: "^" anchors at the start of the last component
    ([(r"^(?P<sub>\d+)_", "{sub}_{PatientID}.dcm")], "/data/99/12_a.dcm", "12_P1.dcm"),
    ([(r"^(?P<sub>\d+)_", "{sub}.dcm")], "/data/12_x/a.dcm", None),
    # trailing "/" and "/." are not components of their own
    ([(r"^(?P<n>.+)$", "{n}")], "/data/scan/", "scan"),
    ([(r"^(?P<n>.+)$", "{n}")], "/data/scan/.", "scan"),
    # unanchored search: the first match anywhere in the base name
    ([(r"(?P<n>\d+)", "n{n}")], "ab12cd34", "n12"),
    # tag forms, integers, lists of texts and of floats
    ([("x", "{(0010,0020)}_{00100020}_{InstanceNumber}")], "x", "P1_P1_7"),
    ([("x", "{ImageType}|{PixelSpacing}")], "x", "[ORIGINAL, PRIMARY]|[0.5, 0.25]"),
    # a placeholder used twice is replaced everywhere at its first turn
    ([("x", "{PatientID}-{PatientID}")], "x", "P1-P1"),
    # a named group wins over a tag of the same name
    ([(r"(?P<PatientID>\d+)", "{PatientID}")], "5", "5"),
    # the first matching rule decides; later rules are not tried
    ([("^nomatch$", "A"), (r"\.dcm$", "B_{StudyDescription}"), (".", "C")], "f.dcm", "B_Head"),
    # a broken rule after the matching one goes unnoticed
    ([(".", "ok"), ("(", "never")], "f", "ok"),
    # look-around and back-references
    ([(r"^(?P<id>\d+)(?=\.dcm$)", "{id}")], "123.dcm", "123"),
    ([(r"(?P<c>\w)(?P=c)", "{c}")], "abbc", "b"),
    # template text (and text from the file name) stand as written, "/" included
    ([(r"(?P<n>.+)", "out/{n}.dcm")], "a", "out/a.dcm"),
    # no rule matches
    ([("^z", "{PatientID}")], "a.dcm", None),
    # "..." is an ordinary name
    ([("x", "...")], "x", "..."),
]


@pytest.mark.parametrize("rules,filename,expected", RENAMES)
def test_rename_file(rules, filename, expected):
    assert ctx_with(rules).rename_file(filename, FILE) == expected


def test_rename_file_reads_bare_datasets_too():
    # the reader needs at least 132 bytes
    data = bare(dataset(PatientID="B7", StudyDescription="x" * 60, SeriesDescription="y" * 60))
    assert ctx_with([("x", "{PatientID}")]).rename_file("x", data) == "B7"


@pytest.mark.parametrize(
    "ctx",
    [
        Context(),
        ctx_with(dicom=False),
        ctx_with(None),
        ctx_with([]),
        ctx_with([("^z", "{PatientID}")]),  # no rule matches
    ],
    ids=["fresh", "no-dicom", "no-filenames", "empty-filenames", "no-match"],
)
def test_rename_file_without_a_matching_rule_never_reads_the_bytes(ctx):
    assert ctx.rename_file("a.dcm", GARBAGE) is None


# ---------------------------------------------------------------------------------------------
# rename_file: errors

RENAME_ERRORS = [
    # a group that did not take part falls back to the data set
    ([(r"(?P<a>x)?(?P<s>\d+)", "{s}{a}")], "12", "Template substitution failed: Variable 'a': Invalid tag name: a"),
    # unnamed groups are no variables
    ([(r"(\d+)", "{1}")], "12", "Template substitution failed: Variable '1': Invalid tag identifier: 1"),
    (
        [("x", "{PatientName}")],
        "x",
        "Template substitution failed: Variable 'PatientName': Tag PatientName has no value",
    ),
    (
        [("x", "{Nope}_{PatientName}")],
        "x",
        "Template substitution failed: Variable 'Nope': Invalid tag name: Nope; "
        "Variable 'PatientName': Tag PatientName has no value",
    ),
    # the second turn of a failing placeholder reports it again
    (
        [("x", "{Nope}{Nope}")],
        "x",
        "Template substitution failed: Variable 'Nope': Invalid tag name: Nope; Variable 'Nope': Invalid tag name: Nope",
    ),
    (
        [("x", "{ReferencedImageSequence.0.ReferencedSOPInstanceUID}")],
        "x",
        "Template substitution failed: Variable 'ReferencedImageSequence.0.ReferencedSOPInstanceUID': "
        "Tag identifier must be a single tag, not a nested path: ReferencedImageSequence.0.ReferencedSOPInstanceUID",
    ),
]


@pytest.mark.parametrize("rules,filename,message", RENAME_ERRORS)
def test_rename_file_errors(rules, filename, message):
    with pytest.raises(ValueError) as err:
        ctx_with(rules).rename_file(filename, FILE)
    assert str(err.value) == "rename_file failed: " + message


def test_missing_element_is_reported_with_its_variable():
    with pytest.raises(ValueError, match=r"^rename_file failed: Template substitution failed: Variable 'PatientAge': "):
        ctx_with([("x", "{PatientAge}")]).rename_file("x", FILE)


@pytest.mark.parametrize("name", ["a.dcm", "b.txt", "/d/z"])
def test_broken_first_input_regex_fails_every_call(name):
    ctx = ctx_with([("(", "x"), (".", "y")])
    with pytest.raises(ValueError, match=r"^rename_file failed: Invalid input-regex '\(': .+"):
        ctx.rename_file(name, FILE)


def test_unreadable_bytes_after_a_match_give_the_readers_text():
    with pytest.raises(ValueError) as err:
        ctx_with([(".", "{PatientID}")]).rename_file("a", GARBAGE)
    text = str(err.value)
    assert text.startswith("rename_file failed: ") and "Template substitution" not in text


# ---------------------------------------------------------------------------------------------
# A new name never leaves its directory: separators and control characters from element text
# become "_", and a whole name "." or ".." is refused.


@pytest.mark.parametrize(
    "value,expected",
    [
        ("../../etc/passwd", ".._.._etc_passwd"),
        ("a\\b", "a_b"),  # LT keeps the backslash (no value multiplicity)
        ("a\tb\nc\rd\x1be\x7ff", "a_b_c_d_e_f"),
        ("/", "_"),
        (".", "..dcm"),
        ("\x80C1\x85controls\x9f", "_C1_controls_"),
        ("Über\xa0\u2028ok", "Über\xa0\u2028ok"),  # not controls
    ],
)
def test_element_text_is_made_safe(value, expected):
    data = part10(dataset(SpecificCharacterSet="ISO_IR 192", PatientComments=value))
    template = "{PatientComments}.dcm" if value == "." else "{PatientComments}"
    assert ctx_with([("x", template)]).rename_file("x", data) == expected


@pytest.mark.parametrize(
    "rules,filename,value",
    [
        ([("x", "{PatientComments}")], "x", ".."),
        ([("x", "{PatientComments}")], "x", "."),
        ([("x", "{PatientComments}{PatientComments}")], "x", "."),
        ([("x", "..")], "x", "ok"),  # the template alone
        ([(r"^(?P<n>.*)$", "{n}")], "..", "ok"),  # a name that is ".." itself
        ([(r"^(?P<n>.*)$", "{n}")], ".", "ok"),
        ([(r"^x(?P<n>)$", "{n}")], "x", "ok"),  # an empty name names no file either
    ],
)
def test_whole_name_dot_or_dotdot_is_refused(rules, filename, value):
    data = part10(dataset(PatientComments=value))
    with pytest.raises(ValueError, match=r"^rename_file failed: Template substitution failed: "):
        ctx_with(rules).rename_file(filename, data)


# ---------------------------------------------------------------------------------------------
# The file filter

FILTERS = [
    # (file-filter, name, passes)
    ("absent", "anything.txt", True),
    (None, "anything.txt", True),
    ([], "a.dcm", False),
    ("*.dcm", "a.dcm", True),  # a single text is a one-element list
    (["*.dcm", "["], "a.dcm", True),
    (["*.dcm", "["], "a.txt", False),
    (["[", "*.dcm"], "a.dcm", True),
    (["["], "a.dcm", False),
    (["a**b", "*"], "x", True),  # "**" inside a component is invalid and skipped
    (["a**b"], "ab", False),
    (["*.DCM"], "a.dcm", False),  # case-sensitive
    (["*"], ".hidden", True),
    (["IM_?"], "IM_1", True),
    (["IM_?"], "IM_12", False),
    (["[a-c]x"], "bx", True),
    (["[!a-c]x"], "bx", False),
    (["[!a-c]x"], "dx", True),
    # the base name only
    (["scan*"], "/data/scan7", True),
    (["data*"], "/data/scan7", False),
    (["scan7"], "/data/scan7/", True),
]


@pytest.mark.parametrize("file_filter,name,passes", FILTERS)
def test_matches_file_filter(file_filter, name, passes):
    assert ctx_with(file_filter=file_filter).matches_file_filter(name) is passes


@pytest.mark.parametrize("ctx", [Context(), ctx_with(dicom=False)], ids=["fresh", "no-dicom"])
def test_file_filter_without_a_section_admits_everything(ctx):
    assert ctx.matches_file_filter("x.bin") is True


# ---------------------------------------------------------------------------------------------
# is_dcm_filename

ACCEPTED = [
    "12345",
    "0",
    "1.2.840.113619.2.55",
    "0.0.0.0.0",
    "MR.1.2.3.4.5",
    "mr.1.2.3.4.5",
    "abcdefgh.1.2.3.4.5",
    "image.DCM",
    "image.dcm",
    "x.dicom",
    "x.Ima",
    ".dcm",
    "my scan.dcm",
    "\u0663\u0664\u0665",  # Arabic-Indic digits
    "\uff11\uff12",  # fullwidth digits
    "\u0967\u0968",  # Devanagari digits
]
REJECTED = [
    "1.2.3.4",  # four components
    "01.2.3.4.5",  # leading zero
    "1.02.3.4.5",
    "dir/image.dcm",
    "image.dcm.bak",
    "",
    "12345\n",
    "image.dcm\n",
    "M.1.2.3.4.5",  # one letter
    "abcdefghi.1.2.3.4.5",  # nine letters
    "1.2.3.4.5.",
    "1.2.3.4.\u0665",  # UID components are ASCII digits
    "12a",
    "x.dcmx",
    "\u00bd",  # a numeric character, not a decimal digit
]


@pytest.mark.parametrize("name,expected", [(n, True) for n in ACCEPTED] + [(n, False) for n in REJECTED])
def test_is_dcm_filename(name, expected):
    assert Context.is_dcm_filename(name) is expected
    assert Context().is_dcm_filename(filename=name) is expected


@pytest.mark.parametrize(
    "call",
    [
        lambda: Context.is_dcm_filename(b"1.dcm"),
        lambda: Context().matches_file_filter(5),
        lambda: Context().rename_file("a", bytearray(b"x")),
        lambda: Context().rename_file(1, b"x"),
    ],
)
def test_filename_operations_reject_wrong_types(call):
    with pytest.raises(TypeError, match=r"^argument '(filename|bytes)': "):
        call()
