"""Text values decoded per Specific Character Set agree with pydicom on its charset samples."""
import pathlib

import pydicom
import pydicom.data
import pytest

import morva_file_rs.dcm as dcm

CHARSET_DIR = pathlib.Path(pydicom.data.__file__).parent / "charset_files"
TEXT_VRS = {"PN", "LO", "SH", "ST", "LT", "UT", "UC"}


def pydicom_texts(ds, prefix=""):
    """{path: (VR, display text)} of the charset-affected text elements, items included."""
    out = {}
    for elem in ds:
        if not elem.keyword:
            continue  # private elements: their path text is another module's business
        path = prefix + elem.keyword
        if elem.VR == "SQ":
            for i, item in enumerate(elem.value):
                out.update(pydicom_texts(item, f"{path}.{i}."))
        elif elem.VR in TEXT_VRS and elem.value not in (None, ""):
            if elem.VM > 1:
                out[path] = (elem.VR, "[" + ", ".join(str(v) for v in elem.value) + "]")
            else:
                out[path] = (elem.VR, str(elem.value))
    return out


@pytest.mark.parametrize("path", sorted(CHARSET_DIR.glob("*.dcm")), ids=lambda p: p.name)
def test_text_values_match_pydicom(path):
    texts = pydicom_texts(pydicom.dcmread(path))
    assert texts, "sample without text values"
    rows = {r["path"]: r["value"] for r in dcm.parse_header_full(path.read_bytes())}

    def same_form(vr, text):
        # pydicom drops empty trailing name groups ("Wang^XiaoDong=王^小東=").
        return text.rstrip("=") if vr == "PN" and text is not None else text

    ours = {p: same_form(vr, rows.get(p)) for p, (vr, _) in texts.items()}
    theirs = {p: same_form(vr, text) for p, (vr, text) in texts.items()}
    assert ours == theirs


@pytest.mark.parametrize("path", sorted(CHARSET_DIR.glob("*.dcm")), ids=lambda p: p.name)
def test_tolerant_reader_decodes_per_0008_0005_like_pydicom(path):
    """One byte cut off, the strict reader rejects the file and the tolerant reader reads it: its
    texts still decode per the file's Specific Character Set."""
    texts = pydicom_texts(pydicom.dcmread(path))
    data = path.read_bytes()
    rows = {r["path"]: r["value"] for r in dcm.parse_header_full(data[:-1])}
    whole = {r["path"]: r["value"] for r in dcm.parse_header_full(data)}
    # The cut loses the last element only; every text read from the cut file is the whole file's.
    assert len(whole) - len(rows) in (0, 1)
    compared = {p: rows[p] for p in texts if p in rows}
    assert compared and compared == {p: whole[p] for p in compared}
    assert {p: v.rstrip("=") for p, v in compared.items()} == {p: texts[p][1].rstrip("=") for p in compared}
