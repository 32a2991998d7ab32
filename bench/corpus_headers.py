"""Header dicts built with pydicom from the files bundled with pydicom, in the form the module's
parse_header returns (the 26 default keywords; ints, floats, strs and lists of them)."""


from common import corpus_files

DEFAULT_HEADER_KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "Columns", "ImageOrientationPatient",
    "ImagePositionPatient", "InstanceNumber", "OperatorsName", "PatientAge", "PatientBirthDate", "PatientID",
    "PatientName", "PatientSex", "PatientWeight", "ProtocolName", "Rows", "SeriesDate", "SeriesDescription",
    "SeriesInstanceUID", "SeriesNumber", "SeriesTime", "StudyDate", "StudyDescription", "StudyInstanceUID",
    "StudyTime", "TimezoneOffsetFromUTC",
]
INT_VRS = {"IS", "SL", "SS", "UL", "US"}
FLOAT_VRS = {"FL", "FD", "DS"}


def _convert(items, kind):
    try:
        return [kind(x) for x in items]
    except (TypeError, ValueError, OverflowError):
        return None


def element_value(elem):
    import pydicom.multival

    if elem.VR == "SQ":
        return "Sequence not supported"
    v = elem.value
    items = list(v) if isinstance(v, (pydicom.multival.MultiValue, list, tuple)) else [v]
    items = [x for x in items if x is not None and x != ""] if len(items) == 1 else items
    if not items:
        return None
    if elem.VR in INT_VRS:
        out, bad = _convert(items, int), "Invalid int value"
    elif elem.VR in FLOAT_VRS:
        out, bad = _convert(items, float), "Invalid float value"
    else:
        out, bad = _convert(items, str), "Invalid string value"
    if out is None:
        return bad
    return out[0] if len(out) == 1 else out


def header_from_dataset(ds):
    header = {}
    for keyword in DEFAULT_HEADER_KEYWORDS:
        if keyword in ds:
            header[keyword] = element_value(ds[keyword])
    return header


def corpus_headers():
    """[(file name, header dict)] for every bundled file pydicom reads."""
    import pydicom

    out = []
    for path in corpus_files():
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True, force=True)
            out.append((path.name, header_from_dataset(ds)))
        except Exception:  # noqa: BLE001 - a file pydicom cannot read is simply not part of the corpus
            continue
    return out
