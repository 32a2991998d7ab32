"""The type stubs and the version against the module as built: every public name has a stub and every stub
a public name, the typed usage file's declared types are the ones the module returns, and __version__ is
the one version the build writes into the distribution."""
import ast
import importlib.metadata
import inspect
import pathlib
import sys

import packaging.version
import pytest

import morva_file_rs
from morva_file_rs import dcm

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "python" / "morva_file_rs"

sys.path.insert(0, str(ROOT / "tests" / "typing"))
import check_api  # noqa: E402


def stub_members(path):
    """Top-level functions and classes of a stub, each class with the names it defines."""
    tree = ast.parse(path.read_text())
    functions, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            functions.add(node.name)
        elif isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return functions, classes


def public(names):
    return {n for n in names if not n.startswith("_")}


def runtime_dcm_group():
    return type(dcm.group_series([("a.dcm", {})], [], False)[0])


def test_every_public_name_has_a_stub_and_every_stub_a_name():
    functions, classes = stub_members(PACKAGE / "dcm.pyi")
    runtime = public(vars(dcm))
    # DCMGroup is typed but not exported: its instances come only from group_series.
    assert runtime == functions | (set(classes) - {"DCMGroup"})
    assert {n for n in runtime if inspect.isclass(getattr(dcm, n))} == set(classes) - {"DCMGroup"}


@pytest.mark.parametrize("name", ["Context", "DeidProfile", "DCMGroup"])
def test_every_class_member_has_a_stub(name):
    _, classes = stub_members(PACKAGE / "dcm.pyi")
    cls = runtime_dcm_group() if name == "DCMGroup" else getattr(dcm, name)
    assert cls.__name__ == name
    assert public(dir(cls)) == public(classes[name])
    # A class that cannot be subclassed is @final in the stub.
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_package_stub_names_the_runtime_names():
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    declared = {t.id for node in tree.body if isinstance(node, ast.AnnAssign) for t in [node.target]}
    declared |= {alias.asname for node in tree.body if isinstance(node, ast.ImportFrom) for alias in node.names}
    # Python submodules (morva_file_rs.typing and the like) are typed by their own files.
    runtime = {
        n
        for n, v in vars(morva_file_rs).items()
        if (not n.startswith("_") or n == "__version__") and not str(getattr(v, "__file__", "")).endswith(".py")
    }
    assert declared == runtime
    assert (PACKAGE / "py.typed").is_file()


def test_declared_types_are_the_returned_types(tmp_path):
    check_api.main(tmp_path)


def test_declared_path_forms_are_accepted(tmp_path):
    check_api.main(tmp_path)
    check_api.path_forms(tmp_path)


def test_version_is_a_normalised_pep440_version():
    version = morva_file_rs.__version__
    assert str(packaging.version.Version(version)) == version


def test_the_build_reads_the_version_from_the_package():
    # The same provider and input that pyproject.toml names; the build reads no other version.
    import tomllib

    from scikit_build_core.metadata import regex

    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    assert "version" not in project["project"] and project["project"]["dynamic"] == ["version"]
    settings = project["tool"]["scikit-build"]["metadata"]["version"]
    assert settings["provider"] == "scikit_build_core.metadata.regex"
    assert ROOT / settings["input"] == PACKAGE / "__init__.py"
    assert regex.dynamic_metadata("version", {"input": str(ROOT / settings["input"])}) == morva_file_rs.__version__


def test_installed_distribution_has_the_module_version():
    try:
        dist = importlib.metadata.distribution("morva_file_rs")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("morva_file_rs is imported from the build tree, not installed")
    installed = pathlib.Path(dist.locate_file("morva_file_rs/__init__.py")).resolve()
    if installed != pathlib.Path(morva_file_rs.__file__).resolve():
        pytest.skip("an installed morva_file_rs exists but another copy is imported")
    assert dist.version == morva_file_rs.__version__
