import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("MORVA_BUILD_DIR", ROOT / "build"))


def corpus_files():
    """Every DICOM file bundled with pydicom (test and charset files)."""
    import pydicom.data

    base = pathlib.Path(pydicom.data.__file__).parent
    files = sorted((base / "test_files").glob("*.dcm")) + sorted((base / "charset_files").glob("*.dcm"))
    return files


@pytest.fixture(scope="session")
def build_dir():
    return BUILD
