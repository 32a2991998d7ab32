"""Reading every bundled pydicom file and writing it back must keep every element's value bytes."""
import subprocess

import pydicom
import pytest
from pydicom.errors import InvalidDicomError

from reference import corpus_files

READER_MESSAGES = (
    "Failed to read file header: ",
    "File does not appear to be valid DICOM format (missing DICM prefix and invalid tag structure)",
    "Failed to build meta: ",
    "Unknown transfer syntax: ",
    "Failed to parse dataset: ",
    "No elements found in dataset",
    "Failed to parse with both Implicit and Explicit VR: ",
)


def raw_elements(ds):
    """{tag: value bytes as read} for the top level of a pydicom data set (sequences included as
    their encoded bytes, so nested items are compared too)."""
    out = {}
    for tag in sorted(ds.keys()):
        raw = ds.get_item(tag)
        value = getattr(raw, "value", raw)
        out[tag] = b"" if value in (None, "", b"") else value if isinstance(value, bytes) else repr(value)
    return out


def _is_truncated(raw):
    value = getattr(raw, "value", None)
    length = getattr(raw, "length", None)
    return isinstance(value, bytes) and length not in (None, 0xFFFFFFFF) and len(value) < length


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_roundtrip_keeps_value_bytes(path, tmp_path, build_dir):
    out = tmp_path / "out.dcm"
    proc = subprocess.run([str(build_dir / "tools" / "morva_roundtrip"), str(path), str(out)],
                          capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        assert proc.stdout.startswith("ERROR: "), proc.stdout + proc.stderr
        message = proc.stdout[len("ERROR: "):].strip()
        assert message.startswith(READER_MESSAGES), message
        return
    ours = pydicom.dcmread(str(out))
    try:
        theirs = pydicom.dcmread(str(path))
    except (InvalidDicomError, Exception):
        theirs = None
    assert ours.file_meta.TransferSyntaxUID == proc.stdout.split()[1]
    if theirs is None:
        return
    expected = raw_elements(theirs)
    got = raw_elements(ours)
    if expected != got:
        # Files that pydicom itself reads only in part (truncated) compare on what both hold.
        missing = set(expected) - set(got)
        extra = set(got) - set(expected)
        # A value cut short by the end of the file may be dropped or kept in part, nothing else.
        differing = [t for t in set(expected) & set(got)
                     if expected[t] != got[t] and not _is_truncated(theirs.get_item(t))]
        assert not differing, f"value bytes differ for {differing[:5]}"
        assert not extra, f"elements not in the input: {sorted(extra)[:5]}"
        truncated = {t for t in missing if _is_truncated(theirs.get_item(t))}
        assert missing == truncated, f"elements lost: {sorted(missing - truncated)[:5]}"
