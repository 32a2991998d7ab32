"""Input trees, profiles and runners for the command-line tests and the Dask example's test."""
import contextlib
import io
import os
import pathlib
import shutil
import subprocess
import sys

import pydicom.data

import morva_file_rs
from morva_file_rs import cli

PYDICOM_DATA = pathlib.Path(pydicom.data.__file__).parent
ROOT_PYPROJECT = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"

# No random action (no jitter), so that every run gives the same bytes. The date shift fails on
# the big-endian file's StudyDate, the rename on files without SOPInstanceUID, and several bundled
# files share a SOPInstanceUID: the bundled tree has all three kinds of failure.
DETERMINISTIC = """\
version: 1
dicom:
  date-increment: -17
  date-format: "%Y%m%d"
  uid-prefix-fields: 2
  uid-suffix-fields: 1
  uid-numeric-name: "2.25"
  remove-private-tags: true
  salt: tree-tests
  file-filter: ["*.dcm", "*.DCM"]
  filenames:
    - input-regex: '^(?P<stem>[^.]+)\\.dcm$'
      output: "{SOPInstanceUID}.dcm"
  fields:
    - name: PatientName
      replace-with: ANONYMOUS
    - name: PatientID
      hash: true
    - name: PatientBirthDate
      remove: true
    - name: StudyDate
      increment-date: true
    - regex: '.*InstanceUID$'
      hashuid: true
"""


def bundled_tree(root):
    """pydicom's bundled files in two subdirectories of `root`, plus a text file outside the
    filter; returns `root`."""
    root = pathlib.Path(root)
    for sub in ("test_files", "charset_files"):
        (root / sub).mkdir(parents=True)
        for path in sorted((PYDICOM_DATA / sub).glob("*.dcm")):
            shutil.copyfile(path, root / sub / path.name)
    (root / "README.txt").write_text("not an image\n")
    return root


def tree_files(root):
    """{relative path: bytes} of every file below `root`."""
    root = pathlib.Path(root)
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def package_env():
    """The environment for a child Python that must import this build of the package, whatever its
    working directory."""
    env = dict(os.environ)
    # Not resolved: the build tree links the package's Python files next to the built core.
    parent = os.path.dirname(os.path.dirname(os.path.abspath(morva_file_rs.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([parent] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    return env


def run_module(*args, cwd=None, timeout=300):
    """`python -m morva_file_rs ARGS` in a child process."""
    return subprocess.run([sys.executable, "-m", "morva_file_rs", *map(str, args)], capture_output=True,
                          text=True, env=package_env(), cwd=cwd, timeout=timeout)


class Result:
    def __init__(self, status, out, err):
        self.returncode, self.stdout, self.stderr = status, out, err


class TTY(io.StringIO):
    """A stream that says it is a terminal, to get the progress bar."""

    def isatty(self):
        return True


def run_inprocess(*args, err=None):
    """cli.main(ARGS) with its standard streams captured."""
    out = io.StringIO()
    err = io.StringIO() if err is None else err
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main([str(a) for a in args])
    return Result(status, out.getvalue(), err.getvalue())
