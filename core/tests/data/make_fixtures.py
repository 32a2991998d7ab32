"""Copies the few pydicom sample files the C++ codec tests read into this folder.

Run from the repository root: .venv/bin/python core/tests/data/make_fixtures.py
The copies are committed so that the C++ tests need no Python; rerun after a pydicom upgrade.
"""
import pathlib
import shutil

import pydicom
import pydicom.data
from pydicom.uid import DeflatedExplicitVRLittleEndian

HERE = pathlib.Path(__file__).resolve().parent
BASE = pathlib.Path(pydicom.data.__file__).parent

# name in this folder <- file in pydicom's data folder: chosen for small size and for the encoding
# features each one exercises.
FILES = {
    "implicit_nested_sq.dcm": "test_files/rtplan.dcm",            # implicit VR LE, defined-length sequences, 3 levels
    "explicit_undefined_sq.dcm": "test_files/reportsi.dcm",       # explicit VR LE, undefined-length sequences, 4 levels
    "big_endian.dcm": "test_files/rtdose_expb_1frame.dcm",        # explicit VR big endian, sequences, pixel data
    "encapsulated.dcm": "test_files/SC_rgb_gdcm_KY.dcm",          # encapsulated pixel data, undefined-length sequences
    "un_sequence.dcm": "test_files/UN_sequence.dcm",              # UN elements of undefined length (implicit items)
}

for name, src in FILES.items():
    shutil.copyfile(BASE / src, HERE / name)
    print(f"{name} <- {src}")

# Deflated explicit VR LE: the implicit file above re-encoded by pydicom (the deflated sample that
# pydicom bundles inflates to a quarter megabyte of pixels, too slow to cut at every length).
ds = pydicom.dcmread(BASE / "test_files/rtplan.dcm")
ds.file_meta.TransferSyntaxUID = DeflatedExplicitVRLittleEndian
ds.save_as(HERE / "deflated.dcm", enforce_file_format=True)
print("deflated.dcm <- test_files/rtplan.dcm, deflated by pydicom")
