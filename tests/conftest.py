import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("MORVA_BUILD_DIR", ROOT / "build"))


@pytest.fixture(scope="session")
def build_dir():
    return BUILD
