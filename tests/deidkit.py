"""Helpers for de-identification tests: profiles from Python values, runs, raw element bytes and the
reference digests a hash must reproduce."""
import hashlib
import io

import pydicom
import yaml
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

from morva_file_rs.dcm import DeidProfile

from dcmbuild import part10


def profile(fields=None, **section):
    """A version 1 profile whose `dicom` section holds `section` (keys with "_" written "-") and
    `fields` when given."""
    dicom = {key.replace("_", "-"): value for key, value in section.items()}
    if fields is not None:
        dicom["fields"] = fields
    return DeidProfile.from_yaml(yaml.safe_dump({"version": 1, "dicom": dicom}, sort_keys=False))


def read(data):
    return pydicom.dcmread(io.BytesIO(data), force=True)


def run(prof, data):
    """The de-identified file, read back by pydicom."""
    return read(prof.deid_dcm(data))


def run_report(prof, data):
    out, report = prof.deid_dcm_with_report(data)
    return read(out), report


def sha_hex(text, salt=""):
    return hashlib.sha256((salt + text).encode()).hexdigest()


def sha_dec(text, salt=""):
    return "".join(str(b) for b in hashlib.sha256((salt + text).encode()).digest())


def hash16(text, salt=""):
    return sha_hex(text, salt)[:16]


def item(**elements):
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return ds


def seq(*items):
    return Sequence(list(items))


def base_dataset():
    """A small image-less instance with the fields the tests act on."""
    ds = item(
        SOPClassUID="1.2.840.10008.5.1.4.1.1.7",
        SOPInstanceUID="1.2.3.4.5",
        StudyDate="20240301",
        SeriesDate="20240302",
        PatientName="Doe^John",
        PatientID="ID123",
        PatientBirthDate="19800615",
        PatientAge="043Y",
        PatientWeight="70.5",
        StudyInstanceUID="1.2.840.99.1.2.3",
        SeriesInstanceUID="1.2.840.99.1.2.4",
        Rows=4,
    )
    ds.OtherPatientIDsSequence = seq(item(PatientID="A1", IssuerOfPatientID="X"),
                                     item(PatientID="A2", IssuerOfPatientID="Y"),
                                     item(PatientID="A3", IssuerOfPatientID="Z"))
    ds.ReferencedStudySequence = seq(item(ReferencedSOPClassUID="1.2.840.10008.3.1.2.3.1",
                                          ReferencedSOPInstanceUID="1.2.840.99.7.7.7"))
    return ds


def file_of(ds):
    return part10(ds)


def raw_value(elem):
    """The value bytes of a raw (unconverted) pydicom element, or the repr of a converted one."""
    value = elem.value
    if isinstance(value, bytes):
        return value
    if isinstance(value, Sequence):
        return repr(value)
    return repr(value)


def raw_top_level(ds):
    """{tag: value bytes} for the top level of a data set read from bytes (no conversion)."""
    out = {}
    for tag in ds.keys():
        raw = ds.get_item(tag)
        out[int(tag)] = raw.value if isinstance(raw.value, bytes) else repr(ds[tag].value)
    return out
