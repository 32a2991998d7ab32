"""Run by tools/check_wheel.sh with the interpreter of a fresh virtual environment that holds only the
installed wheel (python -I, outside the repository): the module imports and works from site-packages, its
metadata is complete, and the libraries the wheel carries are the ones the loader mapped.

Standard library only: the environment has nothing else."""
import json
import pathlib
import re
import sys
import sysconfig

import morva_file_rs
from morva_file_rs import dcm

UID = "1.2.840.113619.2.55.3.2831164355.763.1268071029.1"
# What auditwheel copies into the wheel; zlib stays the system's (manylinux counts it as part of every system).
GRAFTED = ("libyaml", "libpcre2-8", "libcrypto")

# The public version scheme of PEP 440 (its appendix), anchored.
PEP440 = re.compile(
    r"^([1-9][0-9]*!)?(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*((a|b|rc)(0|[1-9][0-9]*))?"
    r"(\.post(0|[1-9][0-9]*))?(\.dev(0|[1-9][0-9]*))?$"
)

PROFILE = """\
version: 1
dicom:
  fields:
    - name: PatientName
      replace-with: ANON
    - regex: '^Study.*UID$'
      hashuid: true
"""


def fail(message):
    print(f"check_wheel: {message}", file=sys.stderr)
    sys.exit(1)


def check_location():
    site = pathlib.Path(sysconfig.get_paths()["purelib"]).resolve()
    where = pathlib.Path(morva_file_rs.__file__).resolve()
    if site not in where.parents:
        fail(f"morva_file_rs imported from {where}, not from {site}")
    for name in ("py.typed", "dcm.pyi", "__init__.pyi", "typing.py"):
        if not (where.parent / name).is_file():
            fail(f"the installed package lacks {name}")
    return where.parent


def check_work():
    """Reading (the codec), YAML loading (libyaml), a regex selector (PCRE2) and UID hashing (libcrypto)."""
    data = dcm.create_dcm_as_bytes({"PatientName": "Doe^Jane", "StudyInstanceUID": UID})
    if dcm.parse_header(data)["PatientName"] != "Doe^Jane":
        fail("parse_header does not read back what create_dcm_as_bytes wrote")
    profile = dcm.DeidProfile.from_yaml(PROFILE)
    out, report = profile.deid_dcm_with_report(data)
    header = dcm.parse_header(out)
    if header["PatientName"] != "ANON" or header["StudyInstanceUID"] in (UID, None):
        fail(f"de-identification did not change the header: {header}")
    if {e["action"] for e in report} != {"replace-with", "hash-uid"}:
        fail(f"unexpected report: {report}")
    if profile.validate() != {"warnings": [], "errors": []}:
        fail(f"the profile does not validate: {profile.validate()}")
    json.loads(dcm.DeidProfile.schema())


def mapped_libraries():
    paths = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            parts = line.split(None, 5)
            if len(parts) == 6 and parts[5].startswith("/"):
                paths.add(pathlib.Path(parts[5].strip()))
    return paths


def check_loaded_copies(package):
    """Read before anything else loads: the interpreter's own modules may map the system libcrypto."""
    libs = (package.parent / "morva_file_rs.libs").resolve()
    if not libs.is_dir():
        fail(f"no grafted libraries beside the package ({libs})")
    mapped = mapped_libraries()
    for stem in GRAFTED:
        ours = [p for p in mapped if p.name.startswith(stem + "-") and p.parent.resolve() == libs]
        if not ours:
            fail(f"no {stem} mapped from {libs}; mapped: {sorted(str(p) for p in mapped)}")
    for stem in ("libyaml", "libpcre2-8"):
        system = [p for p in mapped if p.name.startswith(stem) and p.parent.resolve() != libs]
        if system:
            fail(f"a system copy of {stem} is mapped: {system}")
    return sorted(p.name for p in mapped if p.parent.resolve() == libs)


def check_metadata():
    import importlib.metadata

    meta = importlib.metadata.metadata("morva_file_rs")
    version = morva_file_rs.__version__
    if meta["Version"] != version:
        fail(f"distribution version {meta['Version']} != __version__ {version}")
    if not PEP440.match(version):
        fail(f"__version__ {version!r} is not a PEP 440 version")
    expected = {"License-Expression": "MIT", "Requires-Python": ">=3.11", "Description-Content-Type": "text/markdown"}
    for key, value in expected.items():
        if meta[key] != value:
            fail(f"metadata {key} is {meta[key]!r}, expected {value!r}")
    if "LICENSE" not in " ".join(meta.get_all("License-File") or []):
        fail("the licence file is not named in the metadata")
    if "Typing :: Typed" not in (meta.get_all("Classifier") or []):
        fail("classifiers missing")
    if "morva_file_rs" not in (meta.get_payload() or ""):
        fail("the readme is not the long description")
    return version


def main():
    package = check_location()
    check_work()
    grafted = check_loaded_copies(package)
    version = check_metadata()
    print(f"check_wheel: morva_file_rs {version} from {package}; loaded its own {', '.join(grafted)}")


if __name__ == "__main__":
    main()
