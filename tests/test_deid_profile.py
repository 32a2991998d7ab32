"""DeidProfile: loading, validation reports and the JSON schema of the profile format."""

import json
import os
import pathlib
import subprocess
import sys

import jsonschema
import pytest
import yaml
from hypothesis import given, settings
from hypothesis import strategies as st

from morva_file_rs.dcm import DeidProfile

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parent.parent / "examples" / "profiles").glob("*.yaml"))

FOREIGN_ACTION = (
    "] are a documented action from another tool sharing this profile format — not applied by this engine"
)
TOP_LEVEL = (
    ": unrecognized top-level key — likely a setting or file-type section from another tool sharing this "
    "profile format"
)


@pytest.fixture(scope="module")
def schema():
    return json.loads(DeidProfile.schema())


# --- the class -------------------------------------------------------------------------------------


def test_class_shape():
    assert DeidProfile.__name__ == "DeidProfile"
    assert DeidProfile.__bases__ == (object,)
    assert DeidProfile.__doc__ is None
    with pytest.raises(TypeError) as e:
        DeidProfile()
    assert str(e.value) == "No constructor defined for DeidProfile"


def test_import_survives_warnings_as_errors():
    code = "import warnings, morva_file_rs.dcm as d; print(d.DeidProfile.__name__, warnings.filters[0][0])"
    out = subprocess.run(
        [sys.executable, "-W", "error", "-c", code], capture_output=True, text=True, env=dict(os.environ), check=False
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["DeidProfile", "error"]


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        ("from_yaml", "(yaml)", None),
        ("validate_yaml", "(yaml)", "Validate raw profile YAML directly, without parsing it yourself first."),
        ("validate", "($self)", "Returns a dict with `warnings: list[str]` and `errors: list[str]`."),
        ("schema", "()", None),
    ],
)
def test_signatures_and_docstrings(method, signature, doc):
    m = getattr(DeidProfile, method)
    assert m.__text_signature__ == signature
    assert m.__doc__ == doc


def test_static_methods_work_on_instances():
    p = DeidProfile.from_yaml("name: x\n")
    assert isinstance(p.from_yaml("name: y\n"), DeidProfile)
    assert p.validate_yaml("name: y\n") == {"warnings": [], "errors": []}
    assert p.schema() == DeidProfile.schema()


@pytest.mark.parametrize("method", ["from_yaml", "validate_yaml"])
@pytest.mark.parametrize("bad", [b"name: x", 5, ["name: x"]])
def test_yaml_argument_must_be_str(method, bad):
    with pytest.raises(TypeError) as e:
        getattr(DeidProfile, method)(bad)
    assert str(e.value).startswith("argument 'yaml': ")


def test_arguments_by_keyword_and_missing():
    assert isinstance(DeidProfile.from_yaml(yaml="name: x\n"), DeidProfile)
    assert DeidProfile.validate_yaml(yaml="name: x\n") == {"warnings": [], "errors": []}
    with pytest.raises(TypeError):
        DeidProfile.from_yaml()
    with pytest.raises(TypeError):
        DeidProfile.from_yaml("a: 1", "b: 2")
    with pytest.raises(TypeError):
        DeidProfile.validate_yaml(text="a: 1")


# --- loading ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, message",
    [
        ("version: 2\n", "Unsupported profile version: 2"),
        ("version: 0\n", "Unsupported profile version: 0"),
        ("a: [\n", "YAML parse error: 2:1: "),
        ("- a\n- b\n", "YAML parse error: 1:1: "),
        ("version: -1\n", "YAML parse error: 1:10: "),
        ("version: '1'\n", "YAML parse error: 1:10: "),
        ("name: a\nname: b\n", "YAML parse error: 2:1: "),
        ("dicom:\n  file-filter: 5\n", "YAML parse error: 2:16: "),
        ("dicom:\n  patient-age-units: W\n", "YAML parse error: 2:22: "),
        ("dicom:\n  jitter-unit: Days\n", "YAML parse error: 2:16: "),
        ("dicom:\n  fields:\n    - PatientName\n", "YAML parse error: 3:7: "),
        ("dicom:\n  filenames:\n    - {input-regex: a}\n", "YAML parse error: 3:7: "),
    ],
)
def test_from_yaml_errors_and_validate_yaml_agree(text, message):
    with pytest.raises(ValueError) as e:
        DeidProfile.from_yaml(text)
    raised = str(e.value)
    assert raised.startswith(message)
    assert DeidProfile.validate_yaml(text) == {"warnings": [], "errors": [raised]}


@pytest.mark.parametrize(
    "text, contained",
    [
        ("dicom:\n  file-filter: 5\n", "data did not match any variant of untagged enum StringOrVec"),
        ("dicom:\n  patient-age-units: W\n", "invalid age unit: W"),
        ("dicom:\n  patient-age-units: YY\n", "invalid age unit: YY"),
        (
            "dicom:\n  fields:\n    - {name: X, hash: true, remove: true}\n",
            "multiple action keys present (remove, hash) — exactly one action is allowed per field entry",
        ),
        ("dicom:\n  fields:\n    - {name: X, remvoe: true}\n", "unknown key 'remvoe' — did you mean 'remove'?"),
        (
            "dicom:\n  fields:\n    - {name: X, nmae: Y, remove: true}\n",
            "unknown key 'nmae' — not one of this engine's action keys, or a documented cross-tool action",
        ),
        (
            "dicom:\n  fields:\n    - {name: X, replace-with: true}\n",
            "data did not match any variant of untagged enum StringOrArray",
        ),
        ("dicom:\n  fields:\n    - PatientName\n", "field entry must be a YAML mapping"),
    ],
)
def test_from_yaml_fixed_messages(text, contained):
    with pytest.raises(ValueError) as e:
        DeidProfile.from_yaml(text)
    assert contained in str(e.value)


def test_yes_is_a_string_not_a_boolean():
    with pytest.raises(ValueError) as e:
        DeidProfile.from_yaml("dicom:\n  remove-private-tags: yes\n")
    assert 'string "yes"' in str(e.value)
    DeidProfile.from_yaml("dicom:\n  remove-private-tags: true\n")


# --- validation ------------------------------------------------------------------------------------


def test_clean_profile_reports_two_empty_lists():
    report = DeidProfile.from_yaml("name: clean\n").validate()
    assert report == {"warnings": [], "errors": []}
    assert list(report) == ["warnings", "errors"]


def test_validate_reports_in_order():
    text = """\
zeta: 1
Alpha: 2
dicom:
  secret-key: s
  remove_private_tags: true
  totally-unknown: 1
  file-filter: ['*.dcm', '[']
  filenames:
    - {input-regex: '(', output: x}
  fields:
    - {regex: '(', remove: true}
    - {name: PatientName, keep: true}
    - {name: NoSuchField, encrypt: true, secret-key: k}
    - {name: '(0010,0020)', hash: true}
    - {name: 60xx3000, remove: true}
"""
    report = DeidProfile.from_yaml(text).validate()
    assert list(report) == ["warnings", "errors"]
    assert report["warnings"] == [
        "dicom.fields[2]: key(s) [encrypt, secret-key" + FOREIGN_ACTION,
        "dicom.secret-key: a documented setting from another tool sharing this profile format — not applied by "
        "this engine",
        "Alpha" + TOP_LEVEL,
        "zeta" + TOP_LEVEL,
    ]
    assert report["errors"] == [
        "dicom.fields[0]: invalid regex '(': missing closing parenthesis at offset 1",
        "dicom.fields[2]: unresolvable field name 'NoSuchField': Invalid tag name: NoSuchField",
        "dicom.filenames[0]: invalid input-regex '(': missing closing parenthesis at offset 1",
        "dicom.file-filter[1]: invalid glob '[': unclosed character class '[' at offset 0",
        "dicom.remove_private_tags: unknown key — did you mean 'dicom.remove-private-tags'?",
        "dicom.totally-unknown: unknown key — not one of this engine's settings, or a documented cross-tool "
        "global setting",
    ]
    assert DeidProfile.validate_yaml(text) == report


def test_profile_stays_usable_after_errors():
    p = DeidProfile.from_yaml("dicom:\n  fields:\n    - {regex: '(', remove: true}\n")
    first = p.validate()
    with pytest.raises(ValueError):
        p.from_yaml("version: 3")
    assert p.validate() == first


HOSTILE = [
    "",
    "\t",
    "%YAML 1.2\n---\n",
    "a: &a [1]\n" + "".join(f"{chr(98 + i)}: &{chr(98 + i)} [*{chr(97 + i)},*{chr(97 + i)},*{chr(97 + i)},"
                             f"*{chr(97 + i)},*{chr(97 + i)},*{chr(97 + i)},*{chr(97 + i)},*{chr(97 + i)},"
                             f"*{chr(97 + i)}]\n" for i in range(10)),
    "[" * 100_000,
    "{a: " * 50_000,
    "- " * 50_000 + "x",
    "a: *missing\n",
    "a: &x [*x]\n",
    "!!binary foo",
    "? [a, b]\n: c\n",
    "dicom: {fields: [{name: \x00}]}",
    "\ufeffname: bom\n",
    "a: 1\n---\nb: 2\n",
]


@pytest.mark.parametrize("text", HOSTILE, ids=range(len(HOSTILE)))
def test_validate_yaml_never_raises_on_hostile_text(text):
    report = DeidProfile.validate_yaml(text)
    assert list(report) == ["warnings", "errors"]
    assert all(isinstance(m, str) for m in report["warnings"] + report["errors"])


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.sampled_from(list("abc:-[]{}&*!|>'\"#?,.\n \t0123456789ny~%@`")), max_size=80))
def test_validate_yaml_returns_a_report_for_any_text(text):
    report = DeidProfile.validate_yaml(text)
    assert set(report) == {"warnings", "errors"}
    try:
        DeidProfile.from_yaml(text)
    except ValueError as e:
        assert report == {"warnings": [], "errors": [str(e)]}


# --- schema ----------------------------------------------------------------------------------------


def test_schema_is_a_draft7_schema(schema):
    jsonschema.Draft7Validator.check_schema(schema)
    assert schema["title"] == "DeidProfile"
    assert schema["anyOf"] == [{"$ref": "#/definitions/DeidProfileV1"}]
    assert len(schema["definitions"]) == 16


def test_schema_text_is_compact_and_stable():
    text = DeidProfile.schema()
    assert text == DeidProfile.schema()
    assert "\n" not in text
    assert "`remove-undefined`).\\n\\nThis profile format" in text
    assert "—" in text and "\\u2014" not in text
    assert json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False) == text


@pytest.mark.parametrize("path", EXAMPLES, ids=[p.name for p in EXAMPLES])
def test_examples_load_validate_and_match_the_schema(path, schema):
    text = path.read_text()
    profile = DeidProfile.from_yaml(text)
    assert profile.validate() == {"warnings": [], "errors": []}
    jsonschema.validate(yaml.safe_load(text), schema, cls=jsonschema.Draft7Validator)


def test_examples_exist():
    assert {p.name for p in EXAMPLES} >= {"research.yaml", "allowlist.yaml", "minimal.yaml"}


@pytest.mark.parametrize(
    "document, loader_accepts",
    [
        ({"version": 2}, False),
        ({"dicom": {"file-filter": "*.dcm"}}, True),
        ({"dicom": {"fields": [{"name": "PatientName", "remove": True, "encrypt": True}]}}, True),
        ({"dicom": {"fields": [{"name": "PatientName", "remove": True, "hash": True}]}}, False),
        ({"dicom": {"salt": 5}}, False),
        ({"dicom": {"patient-age-units": "y"}}, True),
        ({"dicom": {"uid-prefix-fields": -1}}, False),
        ({"dicom": {"filenames": [{"input-regex": "a"}]}}, False),
        ({"project": "x"}, True),
        ({"dicom": {"secret-key": "x"}}, True),
    ],
)
def test_schema_is_stricter_than_the_loader(document, loader_accepts, schema):
    with pytest.raises(jsonschema.ValidationError):
        jsonschema.validate(document, schema, cls=jsonschema.Draft7Validator)
    text = json.dumps(document)  # JSON is YAML
    if loader_accepts:
        DeidProfile.from_yaml(text)
    else:
        with pytest.raises(ValueError):
            DeidProfile.from_yaml(text)


@pytest.mark.parametrize(
    "document",
    [
        {},
        {"version": 1, "name": None, "dicom": None},
        {"dicom": {"file-filter": None, "fields": [{}, {"regex": "^A"}, {"name": "X", "keep": False}]}},
        {"dicom": {"fields": [{"name": "X", "replace-with": "Y", "replace-with-insert": None}]}},
        {"dicom": {"jitter-unit": "hours", "jitter-type": "float", "uid-suffix-fields": 0}},
    ],
)
def test_schema_and_loader_accept(document, schema):
    jsonschema.validate(document, schema, cls=jsonschema.Draft7Validator)
    DeidProfile.from_yaml(json.dumps(document))
