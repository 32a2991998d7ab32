"""De-identifying deflated files: whatever shape the input's deflate stream has (zlib level, flush
points, short blocks, stored blocks), the output's data set is the one the same profile gives for the
same file written uncompressed, byte for byte once inflated, and pydicom reads it back."""
import random
import struct
import zlib

import pytest
from pydicom.uid import DeflatedExplicitVRLittleEndian, ExplicitVRLittleEndian

from dcmbuild import dataset, part10
from deidkit import profile, read

PROFILE = profile([
    {"name": "PatientName", "replace-with": "Anonymous^Subject^With^A^Longer^Name"},
    {"name": "PatientID", "remove": True},
    {"name": "SOPInstanceUID", "hashuid": True},
    {"name": "StudyDate", "increment-date": True},
], date_increment=-3, remove_private_tags=True)


def pixels(kind, size):
    rng = random.Random(size)
    if kind == "noise":
        return rng.randbytes(size)
    if kind == "periodic":  # matches reaching back nearly the whole 32 KiB window
        block = rng.randbytes(30000)
        return (block * (size // 30000 + 1))[:size]
    # An image-like ramp with flat regions.
    return bytes(((i % 512) // 4 + (i // 65536) * 7) & 0xFF for i in range(size))


def source(kind, size):
    return dataset(SOPClassUID="1.2.840.10008.5.1.4.1.1.7", SOPInstanceUID="1.2.3.4.5.6.7.8",
                   PatientName="Doe^Jane", PatientID="PID-1", StudyDate="20240131", Rows=256,
                   Columns=size // 256, BitsAllocated=8, PixelData=pixels(kind, size))


def meta_end(data):
    return 132 + 12 + struct.unpack_from("<I", data, 140)[0]


def restream(deflated_file, level, mem_level=8, flush_every=0):
    """The same file with its deflate stream written again by zlib in the given shape."""
    at = meta_end(deflated_file)
    body = zlib.decompress(deflated_file[at:], -15)
    z = zlib.compressobj(level, zlib.DEFLATED, -15, mem_level)
    out = bytearray()
    step = flush_every or len(body)
    for i in range(0, len(body), step):
        out += z.compress(body[i:i + step])
        if i + step < len(body):
            out += z.flush(zlib.Z_FULL_FLUSH)
    out += z.flush()
    return deflated_file[:at] + bytes(out)


SHAPES = {
    "level1": dict(level=1),
    "level6": dict(level=6),
    "level9": dict(level=9),
    "stored": dict(level=0),
    "short_blocks": dict(level=6, mem_level=1),
    "full_flushes": dict(level=6, flush_every=17000),
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("kind", ["ramp", "noise", "periodic"])
def test_deflated_output_matches_the_uncompressed_run(kind, shape):
    ds = source(kind, 200_000)
    deflated = restream(part10(ds, DeflatedExplicitVRLittleEndian), **SHAPES[shape])
    plain = part10(ds, ExplicitVRLittleEndian)
    out = PROFILE.deid_dcm(deflated)
    expected = PROFILE.deid_dcm(plain)
    body = zlib.decompress(out[meta_end(out):], -15)
    assert body == expected[meta_end(expected):]
    back = read(out)
    assert back.file_meta.TransferSyntaxUID == DeflatedExplicitVRLittleEndian
    assert back.PatientName == "Anonymous^Subject^With^A^Longer^Name"
    assert "PatientID" not in back and back.StudyDate == "20240128"
    assert back.PixelData == ds.PixelData
